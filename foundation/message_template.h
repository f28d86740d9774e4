// Message templates: texts from a module's string table with "^" placeholders (^PIM, ^TITLE,
// ^APP, ^FILE, ^ERR, ^STEP, ^0..^4, ^N0..^N4, ^X0..^X4, ^L) and the values that replace them.
// One template per module serves the HotSync log and the progress texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace qm {

class CPsMessageTemplate {
 public:
  // `instance`: the module whose string table the ids name (null = the main program).
  CPsMessageTemplate() : CPsMessageTemplate(nullptr) {}
  explicit CPsMessageTemplate(HINSTANCE instance);

  void SetInstance(HINSTANCE instance) { m_instance = instance; }
  HINSTANCE Instance() const { return m_instance; }
  void RegisterPlaceholders();

  // Index 0..4; another index is ignored and returned.
  int SetText(int index, const std::string& text);
  std::string GetText(int index) const;
  int SetNumber(int index, int32_t value);
  int32_t GetNumber(int index) const;
  // One number, or all five with -1.
  void ClearNumber(int index);
  void SetPimName(UINT stringId);
  void SetTitle(UINT stringId);
  void SetAppName(UINT stringId);
  void SetPimNameText(const std::string& text) { m_pimName = text; }
  void SetTitleText(const std::string& text) { m_title = text; }
  void SetAppNameText(const std::string& text) { m_appName = text; }
  void SetFile(const std::string& text) { m_file = text; }
  void SetErrorCode(int32_t code) { m_errorCode = code; }
  const std::string& PimName() const { return m_pimName; }
  const std::string& Title() const { return m_title; }
  const std::string& AppName() const { return m_appName; }

  // Replaces every registered placeholder in list order; an inserted value is not searched again.
  void Expand(std::string* text);
  // Joins strings first..last (the first always tried) while they exist, then expands; true when
  // the text is not empty.
  bool LoadMessage(std::string* text, UINT firstId, UINT lastId);
  // A string of this template's module; false when missing.
  bool LoadText(UINT id, std::string* text) const;

 private:
  std::string ValueOf(size_t placeholder);

  HINSTANCE m_instance = nullptr;
  std::array<std::string, 5> m_texts{};
  std::array<int32_t, 5> m_numbers{};
  std::string m_pimName, m_title, m_appName, m_file;
  int32_t m_errorCode = 0;
  int32_t m_step = 0;
  std::string m_lineBreak = "\r\n";
  std::vector<std::string> m_placeholders;
};

}  // namespace qm

// Placeholder expansion over Windows-1252 texts.
#include "foundation/message_template.h"

#include <cstdio>

namespace qm {

// Builds messages from string resources and fills in their placeholders. The setters store names,
// texts and numbers; LoadMessage joins a run of resources and Expand replaces each placeholder
// with what ValueOf returns for its position in the list. Values must therefore be set before the
// message is loaded.
CPsMessageTemplate::CPsMessageTemplate(HINSTANCE instance) : m_instance(instance) { RegisterPlaceholders(); }

void CPsMessageTemplate::RegisterPlaceholders() {
  // ValueOf works by position in this list: 0 to 5 here, then five texts, five decimal and five
  // hex numbers, and the line break at 21. A change of order must be made there too.
  m_placeholders = {"^PIM", "^TITLE", "^APP", "^FILE", "^ERR", "^STEP"};
  for (const char* prefix : {"^", "^N", "^X"})
    for (int i = 0; i < 5; ++i) m_placeholders.push_back(prefix + std::to_string(i));
  m_placeholders.push_back("^L");
}

// An index outside 0 to 4 stores nothing but is still returned.
int CPsMessageTemplate::SetText(int index, const std::string& text) {
  if (index >= 0 && index < 5) m_texts[size_t(index)] = text;
  return index;
}

std::string CPsMessageTemplate::GetText(int index) const {
  return index >= 0 && index < 5 ? m_texts[size_t(index)] : std::string();
}

int CPsMessageTemplate::SetNumber(int index, int32_t value) {
  if (index >= 0 && index < 5) m_numbers[size_t(index)] = value;
  return index;
}

int32_t CPsMessageTemplate::GetNumber(int index) const {
  return index >= 0 && index < 5 ? m_numbers[size_t(index)] : 0;
}

void CPsMessageTemplate::ClearNumber(int index) {
  if (index == -1)
    m_numbers.fill(0);
  else if (index >= 0 && index < 5)
    m_numbers[size_t(index)] = 0;
}

// On failure the text is left as it was. A resource longer than 1023 characters is cut.
bool CPsMessageTemplate::LoadText(UINT id, std::string* text) const {
  char buffer[1024];
  const int n = LoadString(m_instance, id, buffer, sizeof buffer);
  if (n <= 0) return false;
  text->assign(buffer, size_t(n));
  return true;
}

namespace {
std::string Fallback(const char* format, UINT id) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, int32_t(id));
  return buffer;
}
}  // namespace

void CPsMessageTemplate::SetPimName(UINT id) {
  if (!LoadText(id, &m_pimName)) m_pimName = Fallback("PIMName Err %d", id);
}
void CPsMessageTemplate::SetTitle(UINT id) {
  if (!LoadText(id, &m_title)) m_title = Fallback("Title Err %d", id);
}
void CPsMessageTemplate::SetAppName(UINT id) {
  if (!LoadText(id, &m_appName)) m_appName = Fallback("AppName Err %d", id);
}

std::string CPsMessageTemplate::ValueOf(size_t placeholder) {
  char buffer[32];
  switch (placeholder) {
    case 0:
      return m_pimName;
    case 1:
      return m_title;
    case 2:
      return m_appName;
    case 3:
      return m_file;
    case 4:
      std::snprintf(buffer, sizeof buffer, "%d", m_errorCode);
      return buffer;
    case 5:
      std::snprintf(buffer, sizeof buffer, "%d", ++m_step);
      return buffer;
    default:
      break;
  }
  if (placeholder < 11) return m_texts[placeholder - 6];
  if (placeholder < 16) {
    std::snprintf(buffer, sizeof buffer, "%d", m_numbers[placeholder - 11]);
    return buffer;
  }
  if (placeholder < 21) {
    const int32_t n = m_numbers[placeholder - 16];
    // 0x8000 prints as 0x00008000. A negative number takes the short format yet shows all eight
    // digits, as four is only a minimum.
    std::snprintf(buffer, sizeof buffer, n > 0x7FFF ? "0x%08X" : "0x%04X", uint32_t(n));
    return buffer;
  }
  return m_lineBreak;
}

// Steps count from 1 in each call.
void CPsMessageTemplate::Expand(std::string* text) {
  m_step = 0;
  for (size_t p = 0; p < m_placeholders.size() && text->find('^') != std::string::npos; ++p) {
    const std::string& name = m_placeholders[p];
    for (size_t at = text->find(name); at != std::string::npos; at = text->find(name, at)) {
      const std::string value = ValueOf(p);
      text->replace(at, name.size(), value);
      // Skipping the inserted value keeps a text that contains its own placeholder from looping
      // forever. Placeholders later in the list are still expanded inside it.
      at += value.size();
    }
  }
}

bool CPsMessageTemplate::LoadMessage(std::string* text, UINT firstId, UINT lastId) {
  text->clear();
  std::string piece;
  // The first id is tried even when lastId is smaller; the first id that fails to load ends the
  // run.
  for (UINT id = firstId; id == firstId || id <= lastId; ++id) {
    if (!LoadText(id, &piece)) break;
    *text += piece;
  }
  Expand(text);
  return !text->empty();
}

}  // namespace qm

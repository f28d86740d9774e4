// Splitting a program's command tail into parameters the way the class library hands them to
// CCommandLineInfo::ParseParam, and the inverse: quoting one value so that it arrives unchanged.
// Builders of command lines and the programs that read them share this one pair of rules.
#pragma once

#include <string>
#include <vector>

#include "platform/classlib/object.h"

namespace qm {

struct CommandLineParam {
  std::string param;  // quotes removed; for a flag, without its leading "/" or "-"
  bool isFlag = false;

  bool operator==(const CommandLineParam&) const = default;
};

// Splits at blanks and tabs outside quotes. A quote toggles quoting and is removed; inside quotes
// a doubled quote stands for one. Backslashes are literal except before a quote: 2n backslashes and
// a quote give n backslashes and a toggle, 2n+1 give n backslashes and a literal quote. A parameter
// beginning with "/" or "-" is a flag and loses that sign.
QM_PLATFORM_API std::vector<CommandLineParam> SplitCommandLine(const std::string& tail);

// The value in quotes with quotes and backslashes escaped, so that the splitter gives it back
// unchanged, alone or after a switch: "/U" + QuoteArgument(name) arrives as the flag "U" + name.
QM_PLATFORM_API std::string QuoteArgument(const std::string& text);

}  // namespace qm

// A program's command-line reader: it overrides ParseParam, which receives each parameter in order.
class QM_PLATFORM_API CCommandLineInfo : public CObject {
 public:
  ~CCommandLineInfo() override = default;
  // pszParam without its sign when bFlag; bLast on the final parameter. The base ignores them.
  virtual void ParseParam(const char* pszParam, BOOL bFlag, BOOL bLast);
};

namespace qm {

// Splits the tail and passes every parameter to info.ParseParam.
QM_PLATFORM_API void ParseCommandLine(const std::string& tail, CCommandLineInfo& info);

}  // namespace qm

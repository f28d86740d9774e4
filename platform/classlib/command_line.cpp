// The command-line splitter, its inverse, and the driver that feeds CCommandLineInfo.
#include "platform/classlib/command_line.h"

namespace qm {

// Turns a command tail into parameters in one left-to-right pass, and builds quoted text that this
// pass undoes. The driver splits the whole tail before its first ParseParam call, because it must
// know which parameter is the last.
std::vector<CommandLineParam> SplitCommandLine(const std::string& tail) {
  std::vector<CommandLineParam> params;
  const size_t n = tail.size();
  size_t i = 0;
  for (;;) {
    while (i < n && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = tail[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        // The whole run is counted first, since its meaning depends on the character after it.
        // Three backslashes and a quote give one backslash and a literal quote; two give one
        // backslash and leave the quote to toggle.
        size_t k = 0;
        while (i + k < n && tail[i + k] == '\\') ++k;
        if (i + k < n && tail[i + k] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) {
            arg += '"';
            i += k + 1;
          } else {
            i += k;  // the quote itself is handled below
          }
        } else {
          arg.append(k, '\\');
          i += k;
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && tail[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += c;
      ++i;
    }
    CommandLineParam p;
    // The sign is tested after quotes are removed, so a quoted "/x" is still a flag. A lone "-"
    // becomes a flag with empty text.
    p.isFlag = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
    p.param = p.isFlag ? arg.substr(1) : std::move(arg);
    params.push_back(std::move(p));
  }
  return params;
}

std::string QuoteArgument(const std::string& text) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Pending backslashes are doubled and one more escapes the quote, so one backslash before a
      // quote is written as three.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so they do not escape it.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

void ParseCommandLine(const std::string& tail, CCommandLineInfo& info) {
  const std::vector<CommandLineParam> params = SplitCommandLine(tail);
  for (size_t i = 0; i < params.size(); ++i) {
    info.ParseParam(params[i].param.c_str(), params[i].isFlag ? TRUE : FALSE,
                    i + 1 == params.size() ? TRUE : FALSE);
  }
}

}  // namespace qm

void CCommandLineInfo::ParseParam(const char*, BOOL, BOOL) {}

// The contents of a trace-sized file for the benchmarks that pack a user's folder: about 16 KB of
// trace lines, different per file.
#pragma once

#include <string>

inline std::string TraceText(int file) {
  std::string text;
  for (int line = 0; text.size() < 16 * 1024; ++line)
    text += "12/12/2006 10:" + std::to_string(10 + line % 50) + ":" + std::to_string(10 + (line * 7) % 50) +
            " Trace_Calmoth.txt record " + std::to_string(file * 1000 + line) +
            " compared, fields changed: " + std::to_string(line % 9) + "\r\n";
  return text;
}

// qm-machine: makes a simulated machine folder and prints what it holds.
//   qm-machine [--demo] [--unconfigured] [--no-product] [--bin <build bin folder>] <folder>
// --no-product makes a machine ready for the setup host: no product files, no product folder.
// --unconfigured leaves the demo user for the configuration program's set-up wizard.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/machine/machine_maker.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qm-machine [--demo] [--unconfigured] [--no-product] [--bin <folder>] <folder>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qm::machine::MakeOptions options;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--demo") == 0) {
      options.demo = true;
    } else if (std::strcmp(argv[i], "--unconfigured") == 0) {
      options.configured = false;
    } else if (std::strcmp(argv[i], "--no-product") == 0) {
      options.product = false;
    } else if (std::strcmp(argv[i], "--bin") == 0 && i + 1 < argc) {
      options.binFolder = argv[++i];
    } else if (argv[i][0] == '-' || !folder.empty()) {
      return Usage();
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) return Usage();

  std::string error;
  try {
    if (!qm::machine::MakeMachine(folder, options, &error)) {
      std::fprintf(stderr, "qm-machine: %s\n", error.c_str());
      return 1;
    }
    std::fputs(qm::machine::DescribeMachine().c_str(), stdout);
  } catch (const std::exception& e) {  // a host path the file system refuses, wherever it shows
    std::fprintf(stderr, "qm-machine: %s\n", e.what());
    return 1;
  }
  return 0;
}

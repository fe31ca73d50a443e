#include "app/command_line.h"

#include "velkor_version.h"

InfoOptionAnswer AnswerInfoOption(int argc, const char* const* argv) {
  InfoOptionAnswer answer;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--version") {
      answer.asked = true;
      answer.text = "velkor-gui " VELKOR_VERSION_STRING "\n";
      return answer;
    }
    if (word == "--help" || word == "-h") {
      answer.asked = true;
      answer.text =
          "Inspect and tune the adapters the driver serves, in a window.\n"
          "Usage: velkor-gui [OPTIONS]\n"
          "\n"
          "Options:\n"
          "  -h,--help                   Print this help message and exit\n"
          "  --version                   Print the version and exit\n"
          "\n"
          "Environment:\n"
          "  VELKOR_DEVICE_ROOT          Device root of the emulated driver (off Windows)\n"
          "  VELKOR_NATIVE_THEME=1       Keep the desktop's own font and theme\n";
      return answer;
    }
  }
  return answer;
}

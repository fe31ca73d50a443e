// The window's own command-line options, answered before the toolkit starts so
// that they work without a display.
#pragma once

#include <string>

struct InfoOptionAnswer {
  bool asked = false;  // --help or --version was given: print text, exit with status.
  int status = 0;
  std::string text;
};

// Every other argument is left to the toolkit (GTK takes --display and the
// like) and otherwise ignored.
InfoOptionAnswer AnswerInfoOption(int argc, const char* const* argv);

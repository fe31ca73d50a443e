#include "exporter/textfile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace exporter {

std::string WriteTextfile(const std::string& dir, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(dir) / kTextfileName;
  const fs::path temporary = fs::path(dir) / (std::string(".") + kTextfileName + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      return "cannot create " + temporary.string();
    }
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return "cannot write " + temporary.string();
    }
  }
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return "cannot replace " + target.string() + ": " + error.message();
  }
  return "";
}

}  // namespace exporter

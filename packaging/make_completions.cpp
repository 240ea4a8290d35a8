// Writes the bash and zsh completions of both programs, made from their own
// option tables: make_completions DIR writes DIR/bash/PROGRAM and
// DIR/zsh/_PROGRAM.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "orvex-capture/capture_option_table.h"
#include "packaging/shell_completion.h"
#include "sck-mjpeg/option_table.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_completions DIR\n";
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir / "bash");
  std::filesystem::create_directories(dir / "zsh");
  struct Program {
    const char* name;
    orvex::OptionTable table;
  };
  const Program programs[] = {{"orvex-sck-mjpeg", orvex::sck::optionTable()},
                              {"orvex-capture", orvex::capture::optionTable()}};
  for (const Program& program : programs) {
    const std::string name = program.name;
    if (!write(dir / "bash" / name, orvex::bashCompletion(name, program.table)) ||
        !write(dir / "zsh" / ("_" + name), orvex::zshCompletion(name, program.table))) {
      std::cerr << "cannot write the completions of " << name << " in " << dir << "\n";
      return 1;
    }
  }
  return 0;
}

// make_icon <out.ico> <image.png>...: the program's icon file from its rendered images, in order.
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>

#include "icon_file.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_icon <out.ico> <image.png>...\n";
    return 2;
  }
  try {
    std::vector<std::string> pngs;
    for (int i = 2; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) throw std::runtime_error(std::string("cannot read ") + argv[i]);
      pngs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string icon = parlowick::tools::icon_file(pngs);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "make_icon: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

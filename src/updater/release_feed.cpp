// The release step: the update feed record for a built installer (latest.json) or Debian package
// (latest-linux.json), written with the program's own feed writer so that what we publish is what
// the updater reads.
//
//   parlowick_release_feed --installer FILE --url URL (--notes TEXT | --notes-file FILE)
//                          [--silent-args ARGS] [--version V] [--out FILE]

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "updater/download.hpp"
#include "updater/feed.hpp"
#include "updater/handover.hpp"

namespace {

int usage(const std::string& why) {
  std::cerr << "parlowick_release_feed: " << why << "\n"
            << "usage: parlowick_release_feed --installer FILE --url URL (--notes TEXT | --notes-file FILE)\n"
            << "                              [--silent-args ARGS] [--version V] [--out FILE]\n";
  return 2;
}

bool read_all(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.clear();
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.append(buffer, static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace parlowick;
  static const char* const kOptions[] = {"--installer",   "--url",     "--notes", "--notes-file",
                                         "--silent-args", "--version", "--out"};
  std::map<std::string, std::string> opts;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    bool known = false;
    for (const char* o : kOptions) known = known || name == o;
    if (!known) return usage("unknown argument " + name);
    if (i + 1 >= argc) return usage(name + " needs a value");
    opts[name] = argv[++i];
  }
  if (!opts.count("--installer") || !opts.count("--url")) return usage("--installer and --url are required");
  if (opts.count("--notes") == opts.count("--notes-file")) return usage("give one of --notes and --notes-file");

  // A package is handed to the package installer, which takes no installer arguments; the Linux
  // program installs only what its address names as a package.
  const bool package = opts["--installer"].ends_with(".deb");
  if (package && !updater::is_package_file_name(updater::installer_file_name(opts["--url"])))
    return usage("the URL of a Debian package must name a .deb file");
  if (package && opts.count("--silent-args")) return usage("a Debian package takes no --silent-args");
  updater::Feed feed;
  feed.version = opts.count("--version") ? opts["--version"] : PARLOWICK_VERSION;
  feed.url = opts["--url"];
  feed.silent_args = opts.count("--silent-args") ? opts["--silent-args"]
                     : package                   ? std::string()
                                                 : updater::default_silent_args();
  if (opts.count("--notes")) {
    feed.notes = opts["--notes"];
  } else if (!read_all(opts["--notes-file"], feed.notes)) {
    return usage("cannot read " + opts["--notes-file"]);
  } else {
    // A text file's last line break is not part of the notes.
    while (!feed.notes.empty() && (feed.notes.back() == '\n' || feed.notes.back() == '\r')) feed.notes.pop_back();
  }

  // In pieces: the installer is tens of megabytes.
  std::ifstream installer(opts["--installer"], std::ios::binary);
  if (!installer) return usage("cannot read " + opts["--installer"]);
  auto hash = platform::make_sha256();
  std::vector<char> buffer(1 << 16);
  while (installer) {
    installer.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(installer.gcount());
    if (got == 0) break;
    hash->update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), got));
    feed.size += got;
  }
  if (installer.bad()) return usage("error reading " + opts["--installer"]);
  if (feed.size == 0) return usage(opts["--installer"] + " is empty");
  feed.sha256 = platform::to_hex(hash->finish());

  const std::string record = updater::write_feed(feed) + "\n";
  if (!opts.count("--out")) {
    std::cout << record;
    return std::cout.flush() ? 0 : 1;
  }
  std::ofstream out(opts["--out"], std::ios::binary | std::ios::trunc);
  out << record;
  out.close();
  if (!out) {
    std::cerr << "parlowick_release_feed: cannot write " << opts["--out"] << "\n";
    return 1;
  }
  return 0;
}

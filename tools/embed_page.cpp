// Build step: embeds every file of a page's build output into the program, each one compressed
// with Brotli, with the SHA-256 sources of its scripts for the page's security policy.
//
//   embed_page <page folder> <output .cpp> <output blob> <function name> [stored]
//
// "stored" keeps the files as they are (builds without a Brotli decoder: the Windows build).
// The .cpp defines `const parlowick::shell::AssetTable& <function name>()`; the blob holds the
// compressed files back to back and is pulled in by the assembler.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sha256_source(const unsigned char* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 failed");
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

Bytes compress(const Bytes& raw) {
  Bytes out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(),
                             &size, out.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The hashes of the inline scripts of one HTML document (script elements without a source).
std::vector<std::string> inline_script_hashes(const Bytes& html_bytes) {
  const std::string html(html_bytes.begin(), html_bytes.end());
  const std::string low = lower(html);
  std::vector<std::string> hashes;
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    const auto tag_end = low.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = low.substr(at, tag_end - at);
    const auto close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t p = tag.find("src"); p != std::string::npos; p = tag.find("src", p + 1)) {
      const bool starts = p > 0 && (tag[p - 1] == ' ' || tag[p - 1] == '\t' || tag[p - 1] == '\n');
      std::size_t q = p + 3;
      while (q < tag.size() && tag[q] == ' ') ++q;
      if (starts && (q == tag.size() || tag[q] == '=')) has_src = true;
    }
    if (!has_src) {
      const auto* begin = html_bytes.data() + tag_end + 1;
      hashes.push_back(sha256_source(begin, close - tag_end - 1));
    }
    at = close;
  }
  return hashes;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const bool stored = argc == 6 && std::string(argv[5]) == "stored";
  if (argc != 5 && !stored) {
    std::cerr << "usage: embed_page <page folder> <output .cpp> <output blob> <function name> [stored]\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const fs::path out_cpp = argv[2];
    const fs::path out_blob = argv[3];
    const std::string function = argv[4];
    if (!fs::is_directory(root)) throw std::runtime_error("no page folder at " + root.string());

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    struct Entry {
      std::string key;
      std::size_t offset, size, raw_size;
    };
    std::vector<Entry> entries;
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
    Bytes blob;
    for (const auto& file : files) {
      const Bytes raw = read_file(file);
      const std::string key = "/" + fs::relative(file, root).generic_string();
      const std::string low = lower(key);
      if (low.ends_with(".js") || low.ends_with(".mjs")) script_hashes.push_back(sha256_source(raw.data(), raw.size()));
      if (low.ends_with(".html")) page_hashes.emplace_back(key, inline_script_hashes(raw));
      const Bytes packed = stored ? raw : compress(raw);
      while (blob.size() % 8 != 0) blob.push_back(0);
      entries.push_back({key, blob.size(), packed.size(), raw.size()});
      blob.insert(blob.end(), packed.begin(), packed.end());
    }

    {
      std::ofstream out(out_blob, std::ios::binary);
      out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
      if (!out) throw std::runtime_error("cannot write " + out_blob.string());
    }

    const std::string sym = "parlowick_page_blob_" + function;
    std::ostringstream cpp;
    // The blob's digest stands in the source so that a changed blob recompiles it.
    cpp << "// Generated by tools/embed_page. Do not edit.\n// blob " << sha256_source(blob.data(), blob.size()) << "\n"
        << "#include <cstdint>\n\n#include \"shell/assets.hpp\"\n\n"
        << "__asm__(\".section .rodata\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".global " << sym << "\\n\"\n"
        << "#ifndef _WIN32\n"
        << "        \".hidden " << sym << "\\n\"\n"
        << "#endif\n"
        << "        \"" << sym << ":\\n\"\n"
        << "        \".incbin \\\"" << fs::absolute(out_blob).string() << "\\\"\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "#ifdef _WIN32\n"
        << "        \".text\\n\");\n"
        << "#else\n"
        << "        \".previous\\n\");\n"
        << "#endif\n\n"
        << "extern \"C\" const std::uint8_t " << sym << "[];\n\n"
        << "namespace parlowick::shell {\nnamespace {\n\n"
        << "const Asset kAssets[] = {\n";
    for (const auto& e : entries) {
      cpp << "    {" << cpp_string(e.key) << ", " << sym << " + " << e.offset << ", " << e.size << ", " << e.raw_size
          << "},\n";
    }
    if (entries.empty()) cpp << "    {\"\", nullptr, 0, 0},\n";
    cpp << "};\n\nconst std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) cpp << "    " << cpp_string(h) << ",\n";
    if (script_hashes.empty()) cpp << "    \"\",\n";
    cpp << "};\n\n";
    for (std::size_t i = 0; i < page_hashes.size(); ++i) {
      cpp << "const std::string_view kPageHashes" << i << "[] = {\n";
      for (const auto& h : page_hashes[i].second) cpp << "    " << cpp_string(h) << ",\n";
      if (page_hashes[i].second.empty()) cpp << "    \"\",\n";
      cpp << "};\n";
    }
    cpp << "\nconst PageHashes kPages[] = {\n";
    for (std::size_t i = 0; i < page_hashes.size(); ++i) {
      cpp << "    {" << cpp_string(page_hashes[i].first) << ", std::span<const std::string_view>(kPageHashes" << i
          << ", " << page_hashes[i].second.size() << ")},\n";
    }
    if (page_hashes.empty()) cpp << "    {\"\", {}},\n";
    cpp << "};\n\n}  // namespace\n\n"
        << "const AssetTable& " << function << "() {\n"
        << "  static const AssetTable table{\n"
        << "      std::span<const Asset>(kAssets, " << entries.size() << "),\n"
        << "      std::span<const std::string_view>(kScriptHashes, " << script_hashes.size() << "),\n"
        << "      std::span<const PageHashes>(kPages, " << page_hashes.size() << "),\n"
        << "      &" << (stored ? "stored_asset" : "brotli_decode") << ",\n"
        << "      \"/index.html\"};\n"
        << "  return table;\n}\n\n}  // namespace parlowick::shell\n";

    const std::string text = cpp.str();
    // Leave an unchanged file alone so that nothing depending on it rebuilds.
    std::string old;
    if (fs::exists(out_cpp)) {
      const Bytes prev = read_file(out_cpp);
      old.assign(prev.begin(), prev.end());
    }
    if (old != text) {
      std::ofstream out(out_cpp, std::ios::binary);
      out << text;
      if (!out) throw std::runtime_error("cannot write " + out_cpp.string());
    }
    std::cout << "embed_page: " << entries.size() << " files, " << blob.size() << " bytes stored\n";
  } catch (const std::exception& e) {
    std::cerr << "embed_page: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

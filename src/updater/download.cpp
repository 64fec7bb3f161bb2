#include "updater/download.hpp"

#include <array>

#include "updater/handover.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace parlowick::updater {

bool developer_mode(const EnvReader& env) {
  auto v = env("VZK_UPDATE_DEV");
  return v && text::is_valid_utf8(*v) && *v == "1";
}

bool is_trusted_update_url(std::string_view text, std::string_view download_host, const EnvReader& env) {
  auto u = url::parse(text);
  if (!u) return false;
  if (u->scheme == "https" && u->host == download_host) return true;
  if (!developer_mode(env)) return false;
  return u->scheme == "http" && u->host == "127.0.0.1";
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += '_';
    // Skip the rest of this character's UTF-8 sequence (an invalid byte counts as one).
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    std::size_t k = 1;
    while (k < len && i + k < name.size() && (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80) ++k;
    i += k;
  }
  return out;
}

std::string_view windows_resolved_name(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

bool is_reserved_windows_name(std::string_view name) {
  // A device name is reserved with any extension and with spaces before it: the part before the
  // first dot counts, trailing spaces dropped.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string lower = text::ascii_lower(stem);
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  for (auto r : kPlain)
    if (lower == r) return true;
  if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' && lower[3] <= '9')
    return true;
  return false;
}

bool names_same_file(std::string_view a, std::string_view b) {
  return text::ascii_iequals(windows_resolved_name(a), windows_resolved_name(b));
}

bool usable_installer_name(std::string_view name) {
  if (windows_resolved_name(name).empty() || is_reserved_windows_name(name)) return false;
  for (auto taken : {kPowerShellScriptName, kShellScriptName, kLogName})
    if (names_same_file(name, taken)) return false;
  return true;
}

std::string installer_file_name(std::string_view text) {
  std::string fallback(kFallbackInstallerName);
  auto u = url::parse(text);
  if (!u || u->path.empty() || u->path.back().empty()) return fallback;
  std::string name = sanitize_file_name(u->path.back());
  return usable_installer_name(name) ? name : fallback;
}

bool is_package_file_name(std::string_view name) {
  // The package installer takes an argument for a file only by this ending; before it, at least
  // one character that is not a dot.
  constexpr std::string_view kSuffix = ".deb";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  return stem.find_first_not_of('.') != std::string_view::npos;
}

namespace {
constexpr std::string_view kPartialPrefix = "~parlowick-download-";
}

std::string partial_download_name(std::uint32_t writer) { return std::string(kPartialPrefix) + std::to_string(writer); }

std::optional<std::uint32_t> partial_download_writer(std::string_view name) {
  if (!name.starts_with(kPartialPrefix)) return std::nullopt;
  name.remove_prefix(kPartialPrefix.size());
  // Exactly as partial_download_name writes a process id: decimal from 1, no leading zero, 32 bits.
  if (name.empty() || name.size() > 10 || name.front() == '0') return std::nullopt;
  std::uint64_t id = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (id > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

std::optional<std::string> expected_digest(std::string_view sha256) {
  std::string valid = text::to_valid_utf8(sha256);
  std::string d = text::ascii_lower(text::trim_unicode_white_space(valid));
  if (d.size() != 64) return std::nullopt;
  for (char c : d)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return d;
}

std::optional<std::uint64_t> progress_step(std::uint64_t byte_count, std::uint64_t size, std::uint64_t& last) {
  if (size == 0) return std::nullopt;
  // Wide arithmetic: byte_count * 100 must not wrap for very large sizes.
  __extension__ using Wide = unsigned __int128;
  auto pct = static_cast<std::uint64_t>(static_cast<Wide>(byte_count) * 100 / size);
  if (pct % 5 != 0 || pct == last) return std::nullopt;
  last = pct;
  return pct;
}

}  // namespace parlowick::updater

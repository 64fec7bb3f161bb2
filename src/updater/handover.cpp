#include "updater/handover.hpp"

#include "util/text.hpp"

namespace parlowick::updater {

std::string default_silent_args() { return "/S"; }

std::string installer_arguments(std::string_view silent_args) {
  std::string valid = text::to_valid_utf8(silent_args);
  if (text::is_blank(valid)) return default_silent_args();
  return std::string(silent_args);
}

std::string quote_powershell(std::string_view in) {
  std::string out = "'";
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    out += c;
    if (c == '\'') {
      out += c;
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < in.size() && static_cast<unsigned char>(in[i + 1]) == 0x80 &&
               static_cast<unsigned char>(in[i + 2]) >= 0x98 && static_cast<unsigned char>(in[i + 2]) <= 0x9B) {
      // U+2018..U+201B: copy it, then write it once more.
      out += in.substr(i + 1, 2);
      out += in.substr(i, 3);
      i += 2;
    }
  }
  out += "'";
  return out;
}

std::string quote_sh(std::string_view in) {
  std::string out = "'";
  for (char c : in) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return text::path_text(path);
#else
  return path.native();  // the exact bytes: the script must name these very files
#endif
}

std::string build_powershell_script(const ScriptInputs& in) {
  const std::string pid = std::to_string(in.process_id);
  const std::string lines[] = {
      "$ErrorActionPreference = 'SilentlyContinue'",
      "$log = " + quote_powershell(in.log_path),
      "function Note($m) { Add-Content -Path $log -Value ((Get-Date -Format o) + ' ' + $m) }",
      "Note 'helper started; waiting for Parlowick (PID " + pid + ") to close'",
      "Wait-Process -Id " + pid + " -Timeout 30",
      "Note " + quote_powershell("running the installer quietly (" + in.arguments + ")"),
      "$p = Start-Process -FilePath " + quote_powershell(in.installer_path) + " -ArgumentList " +
          quote_powershell(in.arguments) + " -PassThru -Wait",
      "Note ('installer exit code ' + $p.ExitCode)",
      "Start-Sleep -Seconds 1",
      "Start-Process -FilePath " + quote_powershell(in.program_path),
      "Note 'started Parlowick again'",
      // A failed installer leaves the earlier program in place, started again above: say why it
      // is still the earlier one. A topmost box, as a hidden script may not take the foreground.
      "if ($p.ExitCode -ne 0) { (New-Object -ComObject WScript.Shell).Popup(" + quote_powershell(kInstallerFailed) +
          ", 0, 'Parlowick', 0x50030) | Out-Null }",
  };
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

std::string powershell_script_file(const ScriptInputs& in) { return "\xEF\xBB\xBF" + build_powershell_script(in); }

std::string build_restart_script(const ScriptInputs& in) {
  const std::string pid = std::to_string(in.process_id);
  std::string out;
  out += "#!/bin/sh\n";
  out += "log=" + quote_sh(in.log_path) + "\n";
  out += "note() { printf '%s %s\\n' \"$(date +%Y-%m-%dT%H:%M:%S%z)\" \"$1\" >> \"$log\"; }\n";
  out += "note 'helper started; waiting for Parlowick (PID " + pid + ") to close'\n";
  out += "i=0\n";
  out += "while kill -0 " + pid + " 2>/dev/null && [ \"$i\" -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n";
  out += "sleep 1\n";
  out += quote_sh(in.program_path) + " </dev/null >/dev/null 2>&1 &\n";
  out += "note 'started Parlowick again'\n";
  return out;
}

}  // namespace parlowick::updater

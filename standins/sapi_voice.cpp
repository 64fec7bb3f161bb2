#include "sapi_voice.hpp"

#include <windows.h>

#include <objidl.h>
#include <sapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sapi {

namespace {

// The wave-format stream id (SPDFID_WaveFormatEx), which mingw-w64 declares but no library defines.
constexpr GUID kWaveFormatEx = {0xc31adbae, 0x527f, 0x4ff5, {0xa2, 0x30, 0xf6, 0x2b, 0xb6, 0x1f, 0xf7, 0x0c}};
constexpr DWORD kSampleRate = 22050;

template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
  T* operator->() const { return p; }
  T** put() {
    reset();
    return &p;
  }
};

std::string hr_text(const char* what, HRESULT hr) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%s (0x%08lx)", what, static_cast<unsigned long>(hr));
  return buffer;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool blank(const std::wstring& w) {
  return std::all_of(w.begin(), w.end(), [](wchar_t c) { return iswspace(c) != 0; });
}

// COM is loaded on first use, not imported: loading ole32 costs a resident engine under Wine a
// noticeable part of its start-up, which the tone and the failure paths do not need.
struct Ole {
  decltype(&CoInitializeEx) initialize = nullptr;
  decltype(&CoCreateInstance) create = nullptr;
  decltype(&CreateStreamOnHGlobal) memory_stream = nullptr;
  decltype(&GetHGlobalFromStream) memory_of = nullptr;
};

template <class F>
bool resolve(HMODULE dll, const char* name, F& out) {
  const FARPROC p = GetProcAddress(dll, name);
  if (p == nullptr) return false;
  static_assert(sizeof p == sizeof out);
  std::memcpy(&out, &p, sizeof out);
  return true;
}

bool load_ole(Ole& ole) {
  const HMODULE dll = LoadLibraryW(L"ole32.dll");
  return dll != nullptr && resolve(dll, "CoInitializeEx", ole.initialize) &&
         resolve(dll, "CoCreateInstance", ole.create) && resolve(dll, "CreateStreamOnHGlobal", ole.memory_stream) &&
         resolve(dll, "GetHGlobalFromStream", ole.memory_of);
}

// One voice for the life of the process, as the resident engine keeps its model loaded.
struct State {
  Ole ole;
  bool com = false;
  Com<ISpVoice> voice;
  std::string queries;
  bool chosen = false;
};
State state;

// The voices category's tokens that match `query` (all when null), as SAPI's SpEnumTokens does.
HRESULT voice_tokens(const wchar_t* query, Com<IEnumSpObjectTokens>& found) {
  Com<ISpObjectTokenCategory> category;
  HRESULT hr = state.ole.create(CLSID_SpObjectTokenCategory, nullptr, CLSCTX_ALL, IID_ISpObjectTokenCategory,
                                reinterpret_cast<void**>(category.put()));
  if (SUCCEEDED(hr)) hr = category->SetId(SPCAT_VOICES, FALSE);
  if (SUCCEEDED(hr)) hr = category->EnumTokens(query, nullptr, found.put());
  return hr;
}

std::size_t installed_voices() {
  Com<IEnumSpObjectTokens> all;
  ULONG count = 0;
  if (FAILED(voice_tokens(nullptr, all)) || FAILED(all->GetCount(&count))) return 0;
  return count;
}

// The first query that names an installed voice picks it; otherwise the default voice stays.
void choose_voice(const std::string& queries) {
  std::size_t begin = 0;
  while (begin <= queries.size()) {
    const std::size_t bar = std::min(queries.find('|', begin), queries.size());
    const std::wstring query = wide(queries.substr(begin, bar - begin));
    begin = bar + 1;
    if (query.empty()) continue;
    Com<IEnumSpObjectTokens> found;
    Com<ISpObjectToken> token;
    if (SUCCEEDED(voice_tokens(query.c_str(), found)) && found->Next(1, token.put(), nullptr) == S_OK &&
        SUCCEEDED(state.voice->SetVoice(token.p))) {
      return;
    }
  }
}

bool ready(const std::string& queries, std::string& error) {
  if (!state.com) {
    if (!load_ole(state.ole)) {
      error = "COM could not be loaded.";
      return false;
    }
    const HRESULT hr = state.ole.initialize(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
      error = hr_text("COM could not start", hr);
      return false;
    }
    state.com = true;
  }
  if (state.voice.p == nullptr) {
    const HRESULT hr =
        state.ole.create(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice, reinterpret_cast<void**>(state.voice.put()));
    if (FAILED(hr)) {
      state.voice.reset();
      error = hr_text("The Windows speech service is not available", hr);
      return false;
    }
  }
  if (!state.chosen || state.queries != queries) {
    if (installed_voices() == 0) {
      error = "No Windows voice is installed.";
      return false;
    }
    choose_voice(queries);
    state.queries = queries;
    state.chosen = true;
  }
  return true;
}

}  // namespace

int rate_for(double length_scale) {
  const double speed = length_scale > 0 ? 1.0 / length_scale : 1.0;
  return std::clamp(static_cast<int>(std::lround(10.0 * std::log(speed) / std::log(3.0))), -10, 10);
}

bool speak(const std::string& utf8, const std::string& queries, double length_scale, std::vector<std::int16_t>& out,
           std::string& error) {
  out.clear();
  if (!ready(queries, error)) return false;
  const std::wstring text = wide(utf8);

  Com<IStream> memory;
  HRESULT hr = state.ole.memory_stream(nullptr, TRUE, memory.put());
  if (FAILED(hr)) {
    error = hr_text("No memory for the speech", hr);
    return false;
  }
  Com<ISpStream> stream;
  hr = state.ole.create(CLSID_SpStream, nullptr, CLSCTX_ALL, IID_ISpStream, reinterpret_cast<void**>(stream.put()));
  if (FAILED(hr)) {
    error = hr_text("The Windows speech stream is not available", hr);
    return false;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kSampleRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = kSampleRate * 2;
  hr = stream->SetBaseStream(memory.p, kWaveFormatEx, &format);
  if (SUCCEEDED(hr)) hr = state.voice->SetOutput(stream.p, FALSE);  // FALSE: convert to this format
  if (FAILED(hr)) {
    error = hr_text("The Windows voice cannot speak into a stream", hr);
    return false;
  }
  // The voice keeps its output until it is given another: hand this stream back once the speech
  // is over, however it ended, so the voice holds nothing between requests.
  struct OutputRelease {
    ISpVoice* voice;
    ~OutputRelease() { voice->SetOutput(nullptr, TRUE); }
  } const output_release{state.voice.p};
  state.voice->SetRate(rate_for(length_scale));

  // Asynchronous with a limit, so an engine that never finishes cannot hold the request: generous
  // against the spoken length (about 14 characters a second), since writing to memory is faster.
  const double seconds = static_cast<double>(text.size()) / 14.0 * length_scale;
  const auto limit = static_cast<ULONG>(std::min(600000.0, 20000.0 + seconds * 1000.0));
  hr = state.voice->Speak(text.c_str(), SPF_ASYNC | SPF_IS_NOT_XML | SPF_PURGEBEFORESPEAK, nullptr);
  if (SUCCEEDED(hr)) {
    hr = state.voice->WaitUntilDone(limit);
    if (hr == S_FALSE) {
      state.voice->Speak(nullptr, SPF_PURGEBEFORESPEAK, nullptr);
      error = "The Windows voice did not finish speaking.";
      return false;
    }
  }
  if (FAILED(hr)) {
    error = hr_text("The Windows voice could not speak", hr);
    return false;
  }

  ULARGE_INTEGER end{};
  hr = memory->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &end);
  HGLOBAL global = nullptr;
  if (SUCCEEDED(hr)) hr = state.ole.memory_of(memory.p, &global);
  if (FAILED(hr)) {
    error = hr_text("The speech could not be read back", hr);
    return false;
  }
  const auto bytes = static_cast<std::size_t>(end.QuadPart);
  if (bytes >= 2) {
    const void* data = GlobalLock(global);
    if (data == nullptr) {
      error = "The speech could not be read back.";
      return false;
    }
    const auto* samples = static_cast<const std::int16_t*>(data);
    out.assign(samples, samples + bytes / 2);
    GlobalUnlock(global);
  }
  if (out.empty() && !blank(text)) {
    error = "The Windows voice produced no audio.";
    return false;
  }
  return true;
}

}  // namespace sapi

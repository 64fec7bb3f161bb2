// WindowsDictation.exe: offline dictation on Windows' own recogniser (SAPI 5), spoken to through
// the helper line protocol. This file is only the SAPI layer and the program's loop; what the
// helper answers is dictation/helper/helper_core, its texts dictation/windows_helper/sapi_helper.
//
// Threads: the main thread owns COM (single-threaded apartment) and the recogniser and waits on the
// recognition context's event handle and on the input's; a second thread reads the input. Every
// line written goes through one lock.

#include <windows.h>
// After windows.h: the SAPI GUIDs are defined here, since mingw-w64's uuid library lacks them.
#include <initguid.h>
#include <sapi.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dictation/helper/helper_core.hpp"
#include "dictation/windows_helper/sapi_helper.hpp"
#include "util/text.hpp"

namespace {

using namespace parlowick::dictation::windows_helper;
using parlowick::dictation::helper::HelperCore;
using parlowick::dictation::helper::LineAssembler;
using parlowick::dictation::helper::Recognizer;

// Time a stop may take to hand over the last words before it counts as done.
constexpr ULONGLONG kStopGraceMs = 1500;

template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

std::uint32_t code_of(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

std::string utf8(const wchar_t* wide) {
  if (wide == nullptr) return {};
  return parlowick::text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide)));
}

// Takes a CoTaskMemAlloc'ed string.
std::string take_utf8(wchar_t* wide) {
  std::string s = utf8(wide);
  CoTaskMemFree(wide);
  return s;
}

std::string language_tag(LANGID language) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) == 0) return {};
  return utf8(name);
}

void clear_event(SPEVENT& event) {
  switch (event.elParamType) {
    case SPET_LPARAM_IS_TOKEN:
    case SPET_LPARAM_IS_OBJECT:
      if (event.lParam != 0) reinterpret_cast<IUnknown*>(event.lParam)->Release();
      break;
    case SPET_LPARAM_IS_POINTER:
    case SPET_LPARAM_IS_STRING:
      CoTaskMemFree(reinterpret_cast<void*>(event.lParam));
      break;
    default:
      break;
  }
  event.lParam = 0;
}

class SapiRecognizer final : public Recognizer {
 public:
  ~SapiRecognizer() override { abandon(); }

  // Loads the engine ahead of the first start; a failure is told when the start tries again.
  void prepare() {
    if (!grammar_ && open()) release();
  }

  std::optional<std::string> start() override {
    if (auto failure = listen()) return failure_text(*failure);
    return std::nullopt;
  }

  std::optional<Failure> listen() {
    if (!grammar_) {
      if (auto failure = open()) {
        release();
        return failure;
      }
    }
    stop_deadline_.reset();
    if (HRESULT hr = grammar_->SetDictationState(SPRS_ACTIVE); FAILED(hr)) {
      release();
      return Failure{Step::Grammar, code_of(hr), {}};
    }
    if (HRESULT hr = recognizer_->SetRecoState(SPRST_ACTIVE); FAILED(hr)) {
      release();
      return Failure{Step::Listen, code_of(hr), {}};
    }
    return std::nullopt;
  }

  void stop() override {
    // The stream's end (or the grace time) tells that the last words are in.
    stop_deadline_ = GetTickCount64() + kStopGraceMs;
    if (!recognizer_ || FAILED(recognizer_->SetRecoState(SPRST_INACTIVE))) stop_deadline_ = GetTickCount64();
  }

  void abandon() override {
    stop_deadline_.reset();
    if (recognizer_) (void)recognizer_->SetRecoState(SPRST_INACTIVE_WITH_PURGE);
    release();
  }

  HANDLE notify_handle() const { return notify_; }

  DWORD wait_ms() const {
    if (!stop_deadline_) return INFINITE;
    const ULONGLONG now = GetTickCount64();
    return now >= *stop_deadline_ ? 0 : static_cast<DWORD>(*stop_deadline_ - now);
  }

  // Hands every queued event to the helper, then ends a stop whose grace time is over.
  void deliver(HelperCore& core) {
    SPEVENT event{};
    ULONG fetched = 0;
    while (context_ && SUCCEEDED(context_->GetEvents(1, &event, &fetched)) && fetched == 1) {
      handle(event, core);
      clear_event(event);
    }
    if (stop_deadline_ && GetTickCount64() >= *stop_deadline_) {
      stop_deadline_.reset();
      core.stopped();
    }
  }

 private:
  void handle(const SPEVENT& event, HelperCore& core) {
    switch (event.eEventId) {
      case SPEI_HYPOTHESIS:
      case SPEI_RECOGNITION: {
        if (event.elParamType != SPET_LPARAM_IS_OBJECT || event.lParam == 0) return;
        auto* result = reinterpret_cast<ISpRecoResult*>(event.lParam);
        wchar_t* text = nullptr;
        if (FAILED(result->GetText(SP_GETWHOLEPHRASE, SP_GETWHOLEPHRASE, TRUE, &text, nullptr))) return;
        const std::string words = take_utf8(text);
        if (event.eEventId == SPEI_RECOGNITION) {
          core.recognition(words);
        } else {
          core.hypothesis(words);
        }
        return;
      }
      case SPEI_SR_AUDIO_LEVEL:
        core.level(scale_level(static_cast<long>(event.wParam)));
        return;
      case SPEI_END_SR_STREAM: {
        const HRESULT hr = static_cast<HRESULT>(event.lParam);
        if (stop_deadline_) {
          stop_deadline_.reset();
          core.stopped();
        } else if (FAILED(hr)) {
          core.failed(failure_text(Failure{Step::Listening, code_of(hr), {}}));
        } else {
          core.stopped();
        }
        return;
      }
      default:
        return;
    }
  }

  std::optional<Failure> open() {
    HRESULT hr = CoCreateInstance(CLSID_SpInprocRecognizer, nullptr, CLSCTX_INPROC_SERVER, IID_ISpRecognizer,
                                  recognizer_.out_void());
    if (FAILED(hr)) return Failure{Step::Engine, code_of(hr), {}};
    Com<ISpObjectToken> engine;
    if (auto failure = find_recognizer(engine)) return failure;
    if (hr = recognizer_->SetRecognizer(engine.get()); FAILED(hr))
      return Failure{Step::LoadRecognizer, code_of(hr), {}};
    Com<ISpObjectToken> microphone;
    if (auto failure = find_microphone(microphone)) return failure;
    if (hr = recognizer_->SetInput(microphone.get(), TRUE); FAILED(hr)) {
      return Failure{Step::OpenMicrophone, code_of(hr), {}};
    }
    // Not listening until asked: the microphone stays free.
    if (hr = recognizer_->SetRecoState(SPRST_INACTIVE); FAILED(hr)) return Failure{Step::Listen, code_of(hr), {}};
    if (hr = recognizer_->CreateRecoContext(context_.out()); FAILED(hr)) return Failure{Step::Grammar, code_of(hr), {}};
    if (hr = context_->SetNotifyWin32Event(); FAILED(hr)) return Failure{Step::Grammar, code_of(hr), {}};
    notify_ = context_->GetNotifyEventHandle();
    if (notify_ == nullptr) return Failure{Step::Grammar, code_of(E_FAIL), {}};
    const ULONGLONG interest =
        SPFEI(SPEI_HYPOTHESIS) | SPFEI(SPEI_RECOGNITION) | SPFEI(SPEI_SR_AUDIO_LEVEL) | SPFEI(SPEI_END_SR_STREAM);
    if (hr = context_->SetInterest(interest, interest); FAILED(hr)) return Failure{Step::Grammar, code_of(hr), {}};
    if (hr = context_->CreateGrammar(0, grammar_.out()); FAILED(hr)) return Failure{Step::Grammar, code_of(hr), {}};
    if (hr = grammar_->LoadDictation(nullptr, SPLO_STATIC); FAILED(hr)) {
      grammar_.reset();
      return Failure{Step::Grammar, code_of(hr), {}};
    }
    return std::nullopt;
  }

  static std::optional<Failure> category(const wchar_t* id, Step step, Com<ISpObjectTokenCategory>& out) {
    HRESULT hr = CoCreateInstance(CLSID_SpObjectTokenCategory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ISpObjectTokenCategory, out.out_void());
    if (FAILED(hr)) return Failure{Step::Engine, code_of(hr), {}};
    if (hr = out->SetId(id, FALSE); FAILED(hr)) return Failure{step, code_of(hr), {}};
    return std::nullopt;
  }

  // The recogniser for the user's display language.
  static std::optional<Failure> find_recognizer(Com<ISpObjectToken>& out) {
    const LANGID language = GetUserDefaultUILanguage();
    Com<ISpObjectTokenCategory> recognizers;
    if (auto failure = category(SPCAT_RECOGNIZERS, Step::FindRecognizer, recognizers)) {
      failure->language = language_tag(language);
      return failure;
    }
    Com<IEnumSpObjectTokens> all;
    ULONG count = 0;
    HRESULT hr = recognizers->EnumTokens(nullptr, nullptr, all.out());
    if (SUCCEEDED(hr)) hr = all->GetCount(&count);
    if (FAILED(hr)) return Failure{Step::FindRecognizer, code_of(hr), language_tag(language)};
    std::vector<RecognizerToken> tokens(count);
    for (ULONG i = 0; i < count; ++i) {
      Com<ISpObjectToken> token;
      Com<ISpDataKey> attributes;
      wchar_t* value = nullptr;
      if (FAILED(all->Item(i, token.out())) || FAILED(token->OpenKey(L"Attributes", attributes.out())) ||
          FAILED(attributes->GetStringValue(L"Language", &value))) {
        continue;
      }
      tokens[i].languages = parse_languages(take_utf8(value));
    }
    const auto chosen = choose_recognizer(tokens, language);
    if (!chosen) return Failure{Step::FindRecognizer, 0, language_tag(language)};
    if (hr = all->Item(static_cast<ULONG>(*chosen), out.out()); FAILED(hr)) {
      return Failure{Step::LoadRecognizer, code_of(hr), {}};
    }
    return std::nullopt;
  }

  // The default audio input, else the first one.
  static std::optional<Failure> find_microphone(Com<ISpObjectToken>& out) {
    Com<ISpObjectTokenCategory> inputs;
    if (auto failure = category(SPCAT_AUDIOIN, Step::FindMicrophone, inputs)) return failure;
    Com<IEnumSpObjectTokens> all;
    ULONG count = 0;
    HRESULT hr = inputs->EnumTokens(nullptr, nullptr, all.out());
    if (SUCCEEDED(hr)) hr = all->GetCount(&count);
    if (FAILED(hr)) return Failure{Step::FindMicrophone, code_of(hr), {}};
    if (count == 0) return Failure{Step::FindMicrophone, 0, {}};
    wchar_t* id = nullptr;
    if (SUCCEEDED(inputs->GetDefaultTokenId(&id))) {
      const bool made = SUCCEEDED(CoCreateInstance(CLSID_SpObjectToken, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_ISpObjectToken, out.out_void())) &&
                        SUCCEEDED(out->SetId(nullptr, id, FALSE));
      CoTaskMemFree(id);
      if (made) return std::nullopt;
    }
    if (hr = all->Item(0, out.out()); FAILED(hr)) return Failure{Step::FindMicrophone, code_of(hr), {}};
    return std::nullopt;
  }

  void release() {
    grammar_.reset();
    context_.reset();
    recognizer_.reset();
    notify_ = nullptr;  // owned by the context
  }

  Com<ISpRecognizer> recognizer_;
  Com<ISpRecoContext> context_;
  Com<ISpRecoGrammar> grammar_;
  HANDLE notify_ = nullptr;
  std::optional<ULONGLONG> stop_deadline_;
};

// Standard output, one whole line at a time. A failed write means the reader is gone.
class Output {
 public:
  void write(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    const char* p = line.data();
    std::size_t left = line.size();
    while (!broken_ && left > 0) {
      DWORD done = 0;
      if (!WriteFile(handle_, p, static_cast<DWORD>(left), &done, nullptr)) broken_ = true;
      p += done;
      left -= done;
    }
  }
  bool broken() {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  HANDLE handle_ = GetStdHandle(STD_OUTPUT_HANDLE);
  std::mutex mutex_;
  bool broken_ = false;
};

// Command lines from the input thread; its event wakes the main thread.
struct Inbox {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::mutex mutex;
  std::deque<std::string> lines;
  bool ended = false;

  void push(std::vector<std::string> more, bool end) {
    {
      std::lock_guard lock(mutex);
      for (auto& l : more) lines.push_back(std::move(l));
      ended = ended || end;
    }
    SetEvent(event);
  }
};

void read_input(Inbox& inbox) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  LineAssembler assembler;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    inbox.push(assembler.feed(std::string_view(buffer, got)), false);
  }
  inbox.push({}, true);
}

// Runs until "exit", the end of the input or a closed output.
void run(HelperCore& core, SapiRecognizer& recognizer, Inbox& inbox, Output& output) {
  for (;;) {
    HANDLE handles[2] = {inbox.event, recognizer.notify_handle()};
    const DWORD count = handles[1] != nullptr ? 2 : 1;
    (void)MsgWaitForMultipleObjects(count, handles, FALSE, recognizer.wait_ms(), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    recognizer.deliver(core);
    std::deque<std::string> lines;
    bool ended = false;
    {
      std::lock_guard lock(inbox.mutex);
      lines.swap(inbox.lines);
      ended = inbox.ended;
    }
    for (const auto& line : lines) {
      if (!core.command(line)) return;
    }
    if (ended || output.broken()) {
      core.end_of_input();
      return;
    }
  }
}

}  // namespace

int main() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto output = std::make_shared<Output>();
  auto inbox = std::make_shared<Inbox>();
  {
    SapiRecognizer recognizer;
    HelperCore core(
        recognizer, [output](std::string line) { output->write(std::move(line)); },
        failure_text(Failure{Step::Listening, 0, {}}));
    if (SUCCEEDED(com)) recognizer.prepare();
    core.launch();
    bool reading = inbox->event != nullptr;
    if (reading) {
      try {
        // Detached: a read blocked at the exit must not hold the process.
        std::thread([inbox] { read_input(*inbox); }).detach();
      } catch (const std::system_error&) {
        reading = false;
      }
    }
    if (reading) run(core, recognizer, *inbox, *output);
    recognizer.abandon();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

// The playground page's side of the simulated board. The page's WebAssembly
// is `vantix` itself (the firmware sources, the chip model, sim/host's runner);
// this file adds what only the page has: its terminal as the board's serial
// line (host::Port), paced to real time by sleeping in the browser's event
// loop (Asyncify), the pin levels for the picture of the board, the holds and
// ADC values that the page sets, and pasted or dropped text sent line by line
// as an upload sends it (tools/upload.hpp). Under Node (the tests) nothing
// here runs: the page calls vxUsePage before main.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/regs.hpp"
#include "sim/host/console_host.hpp"
#include "sim/host/host.hpp"
#include "tools/source_files.hpp"
#include "tools/upload.hpp"

// The page's functions (Module.page in web/site/playground.js).
EM_JS(void, pageOutput, (const char* data, int size),
      { Module.page.output(HEAPU8.slice(data, data + size)); });
EM_JS(int, pageTyped, (char* buf, int max), { return Module.page.typed(buf, max); });
EM_JS(int, pageCommand, (char* buf, int max), { return Module.page.command(buf, max); });
EM_JS(void, pagePins, (const int32_t* view, int count),
      { Module.page.pins(HEAP32.slice(view >> 2, (view >> 2) + count)); });
EM_JS(void, pageMessage, (const char* text, bool error), { Module.page.message(UTF8ToString(text), error); });

namespace {

// Simulated time may run this far ahead of real time before the page sleeps:
// few, longer sleeps, since the browser's timers are coarse.
constexpr int64_t kSleepAheadNs = 8000000;
// The page gets its turn (keys, clicks, the picture) at least this often, also
// while a word computes without pause.
constexpr double kTurnMs = 16;
constexpr int kCommandMax = 4096;

double gLastTurn = 0;

// ---- Pins: each pin's level, the mode of its GPIO and the share of the time
// since the last picture it was high (PWM shows as a brightness).
struct PinTrack {
  int level = -1;
  uint64_t since = 0;
  uint64_t high = 0;
};
PinTrack gTrack[model::kPins];
uint64_t gWindowStart = 0;
constexpr int kPinFields = 3;  // level (-1 floating, 0, 1, 2 clash), GPIO mode 0..3, high in 1/1000
int32_t gPinView[model::kPins * kPinFields];

void pinChanged(uint64_t at, int pin, int level) {
  if (pin < 0 || pin >= model::kPins) return;
  PinTrack& t = gTrack[pin];
  if (t.level == 1) t.high += at - t.since;
  t.level = level;
  t.since = at;
}

void publishPins() {
  model::Chip& chip = hostChip();
  uint64_t now = chip.now();
  uint64_t span = now - gWindowStart;
  uint32_t moder[2] = {chip.peek(reg::GPIOA + reg::GPIO_MODER), chip.peek(reg::GPIOB + reg::GPIO_MODER)};
  for (int pin = 0; pin < model::kPins; ++pin) {
    PinTrack& t = gTrack[pin];
    int level = chip.pinLevel(pin);
    if (t.level == 1) t.high += now - t.since;
    int32_t* v = &gPinView[pin * kPinFields];
    v[0] = level;
    v[1] = static_cast<int32_t>((moder[pin / 16] >> (2 * (pin % 16))) & 3);
    v[2] = span ? static_cast<int32_t>(t.high * 1000 / span) : (level == 1 ? 1000 : 0);
    t = PinTrack{level, now, 0};
  }
  gWindowStart = now;
  pagePins(gPinView, model::kPins * kPinFields);
}

// ---- Uploads: what the page pasted or had dropped, as files in the current
// directory of its file system, sent as vxterm sends them: a bare CR first,
// which the board answers at its prompt, then each line when the board has
// answered the one before, that is when it waits for input with nothing left
// to receive.
struct Upload {
  std::unique_ptr<upload::Session> session;
  std::string reply;  // what the board sent since the last line
  bool handshake = false;
  double startedMs = 0;
};
Upload gUpload;

void endUpload(bool failed, const std::string& why) {
  upload::Session& s = *gUpload.session;
  if (!why.empty()) pageMessage(why.c_str(), true);
  std::string summary =
      "upload: " + upload::summaryOf(s, (emscripten_get_now() - gUpload.startedMs) / 1000, failed);
  pageMessage(summary.c_str(), false);
  gUpload.session.reset();
}

void startUpload(std::vector<std::string> files, std::string* typed) {
  if (gUpload.session) {
    pageMessage("upload: one is running already; this one is not sent", true);
    return;
  }
  gUpload.session = std::make_unique<upload::Session>(std::move(files), upload::fileReader());
  gUpload.reply.clear();
  gUpload.handshake = true;
  gUpload.startedMs = emscripten_get_now();
  *typed += '\r';
}

// The board has answered what was sent last: the next line, if any.
void uploadStep(std::string* typed) {
  upload::Step step;
  if (gUpload.handshake) {
    gUpload.handshake = false;
    upload::Answer a = upload::readReply(gUpload.reply).answer;
    if (a == upload::Answer::COMPILING)
      return endUpload(true, "upload: the board is inside a definition; end it with ; first");
    if (a == upload::Answer::NONE)
      return endUpload(true, "upload: the board does not answer at its prompt (a word waits for a key?)");
    step = gUpload.session->next("");
  } else {
    step = gUpload.session->next(gUpload.reply);
  }
  gUpload.reply.clear();
  if (!step.report.empty()) {
    step.report.pop_back();
    pageMessage(step.report.c_str(), true);
  }
  switch (step.kind) {
    case upload::Step::SEND: *typed += step.bytes; return;
    case upload::Step::DONE: return endUpload(false, "");
    case upload::Step::WAIT:  // only received() waits, for a terminal; next() never does
    case upload::Step::FAIL: return endUpload(true, step.message);
  }
}

// ---- What the page asks between two slices, one command a line of words:
//   hold PIN LEVEL     as --pin does (LEVEL -1 lets the pin go)
//   adc CHANNEL VALUE  as --adc does
//   upload FILE...     the files (one a line after the first) sent as an upload
void runCommand(const std::string& command, std::string* typed) {
  model::Chip& chip = hostChip();
  int a = 0, b = 0;
  if (std::sscanf(command.c_str(), "hold %d %d", &a, &b) == 2) {
    chip.holdPin(a, b);
  } else if (std::sscanf(command.c_str(), "adc %d %d", &a, &b) == 2) {
    chip.setAdc(a, static_cast<uint16_t>(b));
  } else if (command.rfind("upload\n", 0) == 0) {
    std::vector<std::string> files;
    size_t at = 7;
    while (at < command.size()) {
      size_t end = command.find('\n', at);
      if (end == std::string::npos) end = command.size();
      if (end > at) files.push_back(command.substr(at, end - at));
      at = end + 1;
    }
    if (!files.empty()) startUpload(std::move(files), typed);
  }
}

std::string takeFromPage() {
  std::string typed;
  static char buf[kCommandMax];
  for (int n; (n = pageCommand(buf, kCommandMax)) > 0;)
    runCommand(std::string(buf, static_cast<size_t>(n)), &typed);
  for (int n; (n = pageTyped(buf, kCommandMax)) > 0;) typed.append(buf, static_cast<size_t>(n));
  return typed;
}

void pageSend(const std::string& bytes) {
  if (gUpload.session) gUpload.reply += bytes;
  pageOutput(bytes.data(), static_cast<int>(bytes.size()));
}

std::string pageWait(int64_t timeoutNs, bool waiting) {
  std::string typed;
  if (timeoutNs >= kSleepAheadNs || emscripten_get_now() - gLastTurn >= kTurnMs) {
    publishPins();
    emscripten_sleep(static_cast<unsigned>(timeoutNs / 1000000));
    gLastTurn = emscripten_get_now();
    typed = takeFromPage();
  }
  if (waiting && gUpload.session && typed.empty() && hostChip().inputExhausted()) uploadStep(&typed);
  return typed;
}

}  // namespace

// The console is the page's terminal: called by the page before main.
extern "C" EMSCRIPTEN_KEEPALIVE void vxUsePage() {
  hostChip().onPinChange = pinChanged;
  host::usePort({pageSend, pageWait});
}

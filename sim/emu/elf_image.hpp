// A firmware image read from its ELF file: the bytes that go into flash
// pages 0..24 and the symbols the emulator needs (stack region, handlers,
// function names for fault reports).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kProgramBytes = 25 * 1024;  // pages 0..24; the store follows

class FirmwareImage {
 public:
  // Loads the loadable segments (at their load addresses) and the symbol
  // table. False with `error` set when the file is not an ARM ELF image whose
  // contents all lie in the program pages.
  bool load(const std::string& path, std::string* error);

  const std::vector<uint8_t>& program() const { return program_; }
  bool symbol(const std::string& name, uint32_t* value) const;
  // The size the symbol table gives an object or function (0 when unknown).
  uint32_t symbolSize(const std::string& name) const;
  // The function whose symbol begins with `prefix` (a clone's name carries a
  // suffix): false when there is none.
  bool functionStarting(const std::string& prefix, uint32_t* addr, uint32_t* size) const;
  // "name+0x1c" for an address inside a function, else the address in hex.
  std::string describe(uint32_t addr) const;
  // The marked points of the code, sorted: the addresses listed in the
  // section .emu_marks, which is not loaded (see kMarksSection).
  const std::vector<uint32_t>& marks() const { return marks_; }
  // The other marks, with bit 0 set in the section: promptStep's.
  const std::vector<uint32_t>& promptMarks() const { return promptMarks_; }
  // The T-code steps run the careful way (hal::carefulStep), sorted: marks
  // listed again in the section .emu_careful (kCarefulSection).
  const std::vector<uint32_t>& carefulMarks() const { return carefulMarks_; }

 private:
  struct Function {
    uint32_t addr;
    uint32_t size;
    std::string name;
    std::string symbol;
  };
  std::vector<uint8_t> program_;
  struct Symbol {
    uint32_t value;
    uint32_t size;
  };
  std::map<std::string, Symbol> symbols_;
  std::vector<Function> functions_;  // sorted by address
  std::vector<uint32_t> marks_;
  std::vector<uint32_t> promptMarks_;
  std::vector<uint32_t> carefulMarks_;
};

// A program marks a point of its code for the emulator to count, at no cost
// on the chip, with
//   asm volatile("1:\n.pushsection .emu_marks,\"\",%progbits\n.4byte 1b\n.popsection");
// The firmware marks each T-code instruction it dispatches; a benchmark marks
// where its measurement begins and ends. An entry with bit 0 set (".4byte 1b + 1")
// is a mark of another kind, which the count leaves out.
constexpr const char* kMarksSection = ".emu_marks";
constexpr const char* kCarefulSection = ".emu_careful";

std::string hex32(uint32_t v);

}  // namespace emu

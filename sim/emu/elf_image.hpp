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
  // "name+0x1c" for an address inside a function, else the address in hex.
  std::string describe(uint32_t addr) const;

 private:
  struct Function {
    uint32_t addr;
    uint32_t size;
    std::string name;
  };
  std::vector<uint8_t> program_;
  std::map<std::string, uint32_t> symbols_;
  std::vector<Function> functions_;  // sorted by address
};

std::string hex32(uint32_t v);

}  // namespace emu

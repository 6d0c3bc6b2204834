/*
 * Reads a 32-bit little-endian ARM ELF file into a flash image and lookup tables for symbols,
 * functions and marked addresses. Loading checks the header, copies the loadable segments, walks
 * the sections for marks and symbols, then sorts by address. The lookups depend on a load that
 * succeeded, and the address lookup also on the final sort.
 */
#include "sim/emu/elf_image.hpp"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emu {
namespace {

// The offset is compared first, so the subtraction cannot wrap. In a 100-byte file a 4-byte value
// can be read at offset 96 but not at 97. The copy also copes with offsets not aligned for T.
template <typename T>
bool readAt(const std::vector<uint8_t>& file, uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

// C++ names as written in the source, for fault reports.
std::string demangle(const std::string& name) {
  int status = 0;
  // The demangler allocates the text with malloc, hence the free below. A plain C name fails to
  // demangle and is returned unchanged.
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !text) return name;
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool FirmwareImage::load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open the image " + path;
    return false;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bad = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  Elf32_Ehdr eh;
  if (!readAt(file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    return bad("not an ELF file");
  }
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
    return bad("not a 32-bit little-endian ARM image");
  }

  program_.clear();
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    if (!readAt(file, eh.e_phoff + uint64_t{i} * eh.e_phentsize, &ph)) return bad("truncated");
    // A segment without file bytes, such as zero-initialised RAM, adds nothing to flash.
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    // The physical address is where the bytes are stored, which for initialised data differs from
    // where it runs. Each test keeps the next subtraction from wrapping.
    if (ph.p_paddr < kFlashBase || ph.p_paddr - kFlashBase > kProgramBytes ||
        kProgramBytes - (ph.p_paddr - kFlashBase) < ph.p_filesz) {
      return bad("a segment at " + hex32(ph.p_paddr) + " (" + std::to_string(ph.p_filesz) +
                 " bytes) lies outside the program pages " + hex32(kFlashBase) + ".." +
                 hex32(kFlashBase + kProgramBytes - 1));
    }
    if (ph.p_offset > file.size() || file.size() - ph.p_offset < ph.p_filesz) return bad("truncated");
    uint32_t end = ph.p_paddr - kFlashBase + ph.p_filesz;
    // Segments may come in any order; the image grows to the furthest end, and gaps read 0xFF like
    // erased flash.
    if (program_.size() < end) program_.resize(end, 0xFF);
    std::memcpy(program_.data() + (ph.p_paddr - kFlashBase), file.data() + ph.p_offset, ph.p_filesz);
  }
  if (program_.size() < 8) return bad("no vector table at " + hex32(kFlashBase));

  symbols_.clear();
  functions_.clear();
  marks_.clear();
  promptMarks_.clear();
  carefulMarks_.clear();
  // Zeroed, so that without a section name table its size is 0 and no section matches by name.
  Elf32_Shdr names{};
  if (eh.e_shstrndx != SHN_UNDEF &&
      !readAt(file, eh.e_shoff + uint64_t{eh.e_shstrndx} * eh.e_shentsize, &names)) {
    return bad("truncated");
  }
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf32_Shdr sh;
    if (!readAt(file, eh.e_shoff + uint64_t{i} * eh.e_shentsize, &sh)) return bad("truncated");
    uint64_t nameAt = uint64_t{names.sh_offset} + sh.sh_name;
    auto named = [&](const char* name) {
      return names.sh_size && sh.sh_name < names.sh_size && nameAt < file.size() &&
             std::strncmp(reinterpret_cast<const char*>(file.data() + nameAt), name, file.size() - nameAt) ==
                 0;
    };
    bool careful = named(kCarefulSection);
    if (careful || named(kMarksSection)) {
      // One 32-bit address per entry; a shorter tail is ignored, so 10 bytes give two entries.
      for (uint64_t off = sh.sh_offset; off + 4 <= uint64_t{sh.sh_offset} + sh.sh_size; off += 4) {
        uint32_t addr;
        if (!readAt(file, off, &addr)) return bad("truncated");
        // Careful marks keep their value as stored. For the others bit 0 picks the list and is
        // then cleared: 0x101 becomes prompt mark 0x100.
        if (careful)
          carefulMarks_.push_back(addr);
        else
          (addr & 1u ? promptMarks_ : marks_).push_back(addr & ~1u);
      }
      continue;
    }
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf32_Shdr strtab;
    if (!readAt(file, eh.e_shoff + uint64_t{sh.sh_link} * eh.e_shentsize, &strtab)) {
      return bad("truncated");
    }
    for (uint64_t off = sh.sh_offset; off + sizeof(Elf32_Sym) <= sh.sh_offset + sh.sh_size;
         off += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      if (!readAt(file, off, &sym)) return bad("truncated");
      if (sym.st_name == 0 || sym.st_shndx == SHN_UNDEF) continue;
      uint64_t at = uint64_t{strtab.sh_offset} + sym.st_name;
      if (at >= file.size()) return bad("truncated");
      const char* s = reinterpret_cast<const char*>(file.data() + at);
      std::string name(s, strnlen(s, file.size() - at));
      // A non-local symbol replaces an earlier one of the same name, while a local one is entered
      // just when the name is free.
      if (ELF32_ST_BIND(sym.st_info) != STB_LOCAL || !symbols_.count(name)) {
        symbols_[name] = {sym.st_value, sym.st_size};
      }
      if (ELF32_ST_TYPE(sym.st_info) == STT_FUNC) {
        // Bit 0, the Thumb flag, is cleared here for address comparisons; the symbol table above
        // keeps it.
        functions_.push_back({sym.st_value & ~1u, sym.st_size, demangle(name), name});
      }
    }
  }
  std::sort(functions_.begin(), functions_.end(),
            [](const Function& a, const Function& b) { return a.addr < b.addr; });
  std::sort(marks_.begin(), marks_.end());
  std::sort(promptMarks_.begin(), promptMarks_.end());
  std::sort(carefulMarks_.begin(), carefulMarks_.end());
  return true;
}

bool FirmwareImage::symbol(const std::string& name, uint32_t* value) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return false;
  *value = it->second.value;
  return true;
}

// 0 means either an unknown name or a symbol without a size.
uint32_t FirmwareImage::symbolSize(const std::string& name) const {
  auto it = symbols_.find(name);
  return it == symbols_.end() ? 0 : it->second.size;
}

bool FirmwareImage::functionStarting(const std::string& prefix, uint32_t* addr, uint32_t* size) const {
  for (const Function& f : functions_) {
    // Compares the mangled name; among several matches the lowest address wins, as the list is
    // sorted.
    if (f.symbol.compare(0, prefix.size(), prefix) == 0) {
      *addr = f.addr;
      *size = f.size;
      return true;
    }
  }
  return false;
}

std::string FirmwareImage::describe(uint32_t addr) const {
  addr &= ~1u;
  // Finds the first function beyond the address, so the one before it is the candidate. With a
  // function at 0x100 of size 0x20, 0x111 becomes 0x110 and shows as +0x10.
  auto it = std::upper_bound(functions_.begin(), functions_.end(), addr,
                             [](uint32_t a, const Function& f) { return a < f.addr; });
  std::string text = hex32(addr);
  if (it == functions_.begin()) return text;
  --it;
  // A function of size 0 counts as 2 bytes, one Thumb halfword, so its entry address still gets a
  // name.
  if (addr >= it->addr + std::max<uint32_t>(it->size, 2)) return text;
  char off[16];
  std::snprintf(off, sizeof off, "+0x%X", addr - it->addr);
  return text + " (" + it->name + off + ")";
}

}  // namespace emu

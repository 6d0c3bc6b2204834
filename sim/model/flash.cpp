// Flash memory and its programming interface, with NOR rules: a page erase
// sets 1024 bytes to 0xFF, a half-word is programmed only where it is erased
// (or to 0x0000), anything else is refused as the chip would. Only the store
// pages 25..31 may be changed; they can be backed by a file, written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/model/chip_impl.hpp"

namespace model {

namespace {
constexpr uint32_t kKey1 = 0x45670123u, kKey2 = 0xCDEF89ABu;
constexpr uint32_t kSrBsy = 1u << 0, kSrErrors = (1u << 2) | (1u << 4), kSrEop = 1u << 5;
constexpr uint32_t kSrPgerr = 1u << 2;
constexpr uint32_t kCrPg = 1u << 0, kCrPer = 1u << 1, kCrMer = 1u << 2, kCrStrt = 1u << 6;
constexpr uint32_t kCrLock = 1u << 7, kCrOptwre = 1u << 9;
// OPTWRE is left out of this mask on purpose, because flashIfWrite handles it apart from the bits
// that simply take the written value.
constexpr uint32_t kCrWritable = 0x000034F7;  // PG PER MER OPTPG OPTER STRT LOCK ERRIE EOPIE OBL_LAUNCH
// A size in bytes, not a number of pages: 25 * 1024 = 25600 = 0x6400, the offset at which the
// store begins.
constexpr size_t kProgramPages = kStoreFirstPage * kPageSize;

std::string pageText(uint32_t off) {
  return hex32(kFlashBase + off) + " (page " + std::to_string(off / kPageSize) + ")";
}
}  // namespace

// Erases and fills only the pages below the store, so stored data survives loading another
// program. A null or empty image leaves the program area erased, and an oversized one is reported
// and then cut to fit.
void Chip::loadProgram(const uint8_t* image, size_t size) {
  std::memset(flash_.data(), 0xFF, kProgramPages);
  if (size > kProgramPages) {
    reportFault(Fault::FLASH_RANGE, "program image of " + std::to_string(size) +
                                        " bytes does not fit below the store at 0x08006400");
    size = kProgramPages;
  }
  if (image && size) std::memcpy(flash_.data(), image, size);
}

// On success the store pages in memory and the file hold the same bytes, and the chip owns the
// descriptor. On failure it returns false, with the reason in error if that is not null.
bool Chip::attachStoreFile(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  bool created = false;
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL makes created true only if this call made the file. One that appears between the two
    // opens causes a failure instead of being overwritten with erased pages.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    created = fd >= 0;
  }
  if (fd < 0) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  uint8_t* store = flash_.data() + kStoreOffset;
  if (created) {
    // A new file starts as erased flash, and the store in memory is erased with it, dropping what
    // it held.
    std::memset(store, 0xFF, kStoreSize);
    if (::pwrite(fd, store, kStoreSize, 0) != static_cast<ssize_t>(kStoreSize)) {
      std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return fail(why);
    }
  } else if (info.st_size != static_cast<off_t>(kStoreSize)) {
    ::close(fd);
    // The size must match exactly, since file offsets map directly to store offsets: 7 pages *
    // 1024 = 7168 bytes.
    return fail("a flash store file holds pages 25..31, " + std::to_string(kStoreSize) +
                " bytes; this one has " + std::to_string(info.st_size));
  } else if (::pread(fd, store, kStoreSize, 0) != static_cast<ssize_t>(kStoreSize)) {
    ::close(fd);
    return fail(std::strerror(errno));
  }
  // The earlier descriptor is closed only here, after the new file has been accepted, so a failed
  // attach leaves it open and in use.
  if (impl_->storeFd >= 0) ::close(impl_->storeFd);
  impl_->storeFd = fd;
  impl_->storePath = path;
  return true;
}

// Writes the changed bytes of the store to its file at once, so the file is a
// faithful image of the pages at every moment (a power cut included).
void Chip::Impl::writeThrough(uint32_t off, uint32_t len) {
  // Without a file the store lives in memory only. Callers must pass an offset inside the store,
  // because the file begins at page 25: flash offset 0x6800 is written at file offset 0x400.
  if (storeFd < 0) return;
  ssize_t done = ::pwrite(storeFd, c.flash_.data() + off, len, off - kStoreOffset);
  // A failed write is printed once and the model runs on from memory.
  if (done != static_cast<ssize_t>(len) && !storeErrorShown) {
    storeErrorShown = true;
    std::fprintf(stderr, "vantix: %s: %s\n", storePath.c_str(),
                 done < 0 ? std::strerror(errno) : "short write");
  }
}

// Counts one erase or program; false once the power is gone.
bool Chip::Impl::powerStep() {
  if (c.powerCut_) return false;
  // The counter is the number of operations still allowed. With 2, two succeed (2, 1, 0) and the
  // third cuts the power before changing anything; a negative value means no limit. Since
  // powerCut_ is checked first, the callback runs once per cut.
  if (c.powerCutAfter_ == 0) {
    c.powerCut_ = true;
    if (c.onPowerCut) c.onPowerCut();
    return false;
  }
  if (c.powerCutAfter_ > 0) --c.powerCutAfter_;
  return true;
}

uint32_t Chip::Impl::flashIfRead(uint32_t off) const {
  switch (off) {
    case 0x00: return (fl.acr & 0x17) | ((fl.acr & 0x10) ? 0x20 : 0);  // PRFTBS follows PRFTBE
    case 0x0C: return fl.sr;
    case 0x10: return fl.cr;
    case 0x14: return fl.ar;
    case 0x20: return 0xFFFFFFFFu;  // no page write-protected
    default: return 0;              // KEYR, OPTKEYR read 0; OBR: no option set
  }
}

void Chip::Impl::flashIfWrite(uint32_t off, uint32_t v) {
  switch (off) {
    case 0x00: fl.acr = v & 0x17; return;
    case 0x04:
      if (fl.keyFailed || !(fl.cr & kCrLock)) {
        const char* state = fl.keyFailed ? "locked after a wrong key" : "already unlocked";
        fl.keyFailed = true;
        fl.cr |= kCrLock;
        fault(Fault::FLASH_KEY, "flash unlock: key " + hex32(v) + " written while " + state);
        return;
      }
      if (fl.keyStep == 0 && v == kKey1) {
        fl.keyStep = 1;
      } else if (fl.keyStep == 1 && v == kKey2) {
        fl.keyStep = 0;
        fl.cr &= ~kCrLock;
      } else {
        fl.keyFailed = true;
        fl.cr |= kCrLock;
        fault(Fault::FLASH_KEY, "flash unlock: wrong key " + hex32(v) + " (expected " +
                                    hex32(fl.keyStep ? kKey2 : kKey1) + ")");
      }
      return;
    case 0x0C: fl.sr &= ~(v & (kSrErrors | kSrEop)); return;
    case 0x10: {
      if (fl.cr & kCrLock) return;  // refused until unlocked
      fl.cr = (v & kCrWritable) | (fl.cr & kCrOptwre & v);
      if ((fl.cr & kCrStrt) && (fl.cr & kCrPer)) {
        uint32_t off = fl.ar < kFlashSize ? fl.ar : fl.ar - kFlashBase;
        if (off >= kFlashSize || off < kStoreOffset) {
          fault(Fault::FLASH_RANGE, "flash erase at " + hex32(fl.ar) + " outside the store pages 25..31");
        } else if (powerStep()) {
          off -= off % kPageSize;
          std::memset(c.flash_.data() + off, 0xFF, kPageSize);
          writeThrough(off, kPageSize);
          fl.sr |= kSrBsy;
          c.advance(kEraseCycles);
          if (c.resetPending_) return;  // the interface was reset meanwhile
          fl.sr = (fl.sr & ~kSrBsy) | kSrEop;
        }
      } else if ((fl.cr & kCrStrt) && (fl.cr & kCrMer)) {
        fault(Fault::FLASH_RANGE, "flash mass erase would erase the program");
      }
      fl.cr &= ~kCrStrt;
      if (v & kCrLock) fl.keyStep = 0;
      return;
    }
    case 0x14: fl.ar = v; return;
    default: return;
  }
}

void Chip::Impl::flashMemWrite(uint32_t off, uint32_t v, unsigned size) {
  uint32_t addr = kFlashBase + off;
  if (!(fl.cr & kCrPg) || size != 2) {
    fault(Fault::FLASH_WRITE,
          std::to_string(size * 8) + "-bit write of " + hex32(v) + " to flash at " + hex32(addr) +
              ((fl.cr & kCrPg) ? " (programming takes half-words)" : " without programming enabled"));
    return;
  }
  if (off < kStoreOffset) {
    fault(Fault::FLASH_RANGE, "flash program at " + pageText(off) + " outside the store pages 25..31");
    return;
  }
  if (!powerStep()) return;
  uint8_t* p = c.flash_.data() + off;
  uint16_t old = static_cast<uint16_t>(p[0] | (p[1] << 8));
  if (old != 0xFFFF && v != 0) {
    fl.sr |= kSrPgerr;  // not erased: skipped
    return;
  }
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  writeThrough(off, 2);
  fl.sr |= kSrBsy;
  c.advance(kProgramCycles);
  if (c.resetPending_) return;
  fl.sr = (fl.sr & ~kSrBsy) | kSrEop;
}

}  // namespace model

#include "framework/lingomap.h"

#include <cstring>

size_t CResourceArchive::Read(void* buffer, size_t n) {
  // A damaged resource must not make us read past its end.
  if (n > size_ - position_) throw IArchive::EXCEPTION{IArchive::kTruncated};
  if (n) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

void CMemoryArchive::Write(const void* buffer, size_t n) {
  data_.append(static_cast<const char*>(buffer), n);
}

void WriteArchiveU32(IArchive& archive, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)};
  archive.Write(bytes, 4);
}

uint32_t ReadArchiveU32(IArchive& archive) {
  uint8_t bytes[4];
  if (archive.Read(bytes, 4) != 4) throw IArchive::EXCEPTION{IArchive::kTruncated};
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void WriteArchiveString(IArchive& archive, const std::string& text) {
  WriteArchiveU32(archive, static_cast<uint32_t>(text.size()));
  archive.Write(text.data(), text.size());
}

void ReadArchiveString(IArchive& archive, std::string& text) {
  uint32_t n = ReadArchiveU32(archive);
  // The length is outside data: the text grows in pieces as the archive
  // delivers them, so a huge length fails at the archive's end instead of
  // asking for memory (or wrapping around when one is added for a terminator).
  std::string result;
  char piece[4096];
  size_t left = n;
  try {
    while (left) {
      size_t chunk = left < sizeof(piece) ? left : sizeof(piece);
      if (archive.Read(piece, chunk) != chunk) throw IArchive::EXCEPTION{IArchive::kTruncated};
      result.append(piece, chunk);
      left -= chunk;
    }
  } catch (const std::bad_alloc&) {
    throw IArchive::EXCEPTION{IArchive::kNoMemory};
  }
  text = std::move(result);
}

void WriteLanguage(IArchive& archive, const CLanguage& language) {
  char code[3] = {0, 0, 0};
  if (!language.IsNone()) std::memcpy(code, language.GetCode(), 3);
  archive.Write(code, 3);
}

CLanguage ReadLanguage(IArchive& archive) {
  char code[4] = {0, 0, 0, 0};
  if (archive.Read(code, 3) != 3) throw IArchive::EXCEPTION{IArchive::kTruncated};
  return CLanguage::FromCode(code);
}

std::string CopyStdString(const std::string& text) { return text; }

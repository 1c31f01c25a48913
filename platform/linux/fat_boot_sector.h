// SPDX-License-Identifier: BSD-2-Clause
// The FAT boot sector: the layout of a FAT12, FAT16 or FAT32 volume, and the geometry Windows'
// GetDiskFreeSpaceA reports for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorbel {

enum class FatType { kFat12, kFat16, kFat32 };

struct FatVolume {
  FatType type = FatType::kFat12;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatCount = 0;
  std::uint32_t sectorsPerFat = 0;
  std::uint32_t rootEntries = 0;
  std::uint32_t totalSectors = 0;
  // Data sectors / sectors per cluster: the count GetDiskFreeSpaceA gives as total clusters.
  std::uint32_t totalClusters = 0;
};

// The volume described by the boot sector at the start of `sector` (at least 512 bytes), or
// nullopt when it is not a FAT boot sector: no 0x55 0xAA signature, no jump instruction, a
// sector size other than 512 to 4096 in powers of two, sectors per cluster not a power of two
// up to 128, no reserved sector, no FAT, no sectors, or file system areas that do not fit in the
// volume. Reads nothing outside `sector`.
std::optional<FatVolume> ParseFatBootSector(std::span<const std::uint8_t> sector);

// The free clusters of a FAT12 or FAT16 volume counted in its first FAT (`fat`, the bytes of
// that table or a prefix of it); entries past the end of `fat` count as in use. FAT32 volumes
// give 0: reading a table of up to hundreds of megabytes for a figure nobody here uses is not
// worth it, and the FSInfo count is only a hint.
std::uint32_t CountFreeClusters(const FatVolume& volume, std::span<const std::uint8_t> fat);

}  // namespace quorbel

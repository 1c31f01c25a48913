// SPDX-License-Identifier: BSD-2-Clause
#include "platform/linux/fat_boot_sector.h"

namespace quorbel {
namespace {

constexpr std::size_t kBootSectorBytes = 512;

std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (static_cast<std::uint32_t>(b[at + 1]) << 8);
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return Le16(b, at) | (Le16(b, at + 2) << 16);
}

bool IsPowerOfTwo(std::uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// The largest FAT12 cluster count; the label text in the boot sector never decides the type.
constexpr std::uint32_t kMaxFat12Clusters = 4084;

}  // namespace

std::optional<FatVolume> ParseFatBootSector(std::span<const std::uint8_t> sector) {
  if (sector.size() < kBootSectorBytes) return std::nullopt;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
  if (sector[0] != 0xEB && sector[0] != 0xE9) return std::nullopt;

  FatVolume v;
  v.bytesPerSector = Le16(sector, 11);
  v.sectorsPerCluster = sector[13];
  v.reservedSectors = Le16(sector, 14);
  v.fatCount = sector[16];
  v.rootEntries = Le16(sector, 17);
  const std::uint32_t totalSectors16 = Le16(sector, 19);
  const std::uint8_t media = sector[21];
  const std::uint32_t sectorsPerFat16 = Le16(sector, 22);
  v.totalSectors = totalSectors16 != 0 ? totalSectors16 : Le32(sector, 32);
  v.sectorsPerFat = sectorsPerFat16 != 0 ? sectorsPerFat16 : Le32(sector, 36);

  if (!IsPowerOfTwo(v.bytesPerSector) || v.bytesPerSector < 512 || v.bytesPerSector > 4096) {
    return std::nullopt;
  }
  if (!IsPowerOfTwo(v.sectorsPerCluster) || v.sectorsPerCluster > 128) return std::nullopt;
  if (v.reservedSectors == 0 || v.fatCount == 0 || v.totalSectors == 0 || v.sectorsPerFat == 0) {
    return std::nullopt;
  }
  if (media != 0xF0 && media < 0xF8) return std::nullopt;

  // 64-bit sums: the fields of a corrupt sector may add up past 32 bits.
  const std::uint64_t rootSectors =
      (static_cast<std::uint64_t>(v.rootEntries) * 32 + v.bytesPerSector - 1) / v.bytesPerSector;
  const std::uint64_t metaSectors = static_cast<std::uint64_t>(v.reservedSectors) +
                                    static_cast<std::uint64_t>(v.fatCount) * v.sectorsPerFat +
                                    rootSectors;
  if (metaSectors >= v.totalSectors) return std::nullopt;
  v.totalClusters =
      static_cast<std::uint32_t>((v.totalSectors - metaSectors) / v.sectorsPerCluster);
  if (v.totalClusters == 0) return std::nullopt;

  // FAT32 is told by its boot sector form (the 16-bit FAT size is zero), as Windows does; FAT12
  // and FAT16 by the cluster count.
  if (sectorsPerFat16 == 0) {
    v.type = FatType::kFat32;
  } else {
    v.type = v.totalClusters <= kMaxFat12Clusters ? FatType::kFat12 : FatType::kFat16;
  }
  return v;
}

std::uint32_t CountFreeClusters(const FatVolume& volume, std::span<const std::uint8_t> fat) {
  std::uint32_t free = 0;
  for (std::uint64_t cluster = 2; cluster < static_cast<std::uint64_t>(volume.totalClusters) + 2;
       ++cluster) {
    std::uint32_t entry;
    if (volume.type == FatType::kFat12) {
      const std::uint64_t at = cluster + cluster / 2;
      if (at + 1 >= fat.size()) break;
      const std::uint32_t pair = Le16(fat, static_cast<std::size_t>(at));
      entry = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    } else if (volume.type == FatType::kFat16) {
      const std::uint64_t at = cluster * 2;
      if (at + 1 >= fat.size()) break;
      entry = Le16(fat, static_cast<std::size_t>(at));
    } else {
      return 0;
    }
    if (entry == 0) ++free;
  }
  return free;
}

}  // namespace quorbel

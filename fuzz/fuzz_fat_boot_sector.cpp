// SPDX-License-Identifier: BSD-2-Clause
// The FAT boot-sector parser on arbitrary sectors, and the free-cluster count of the volumes it
// accepts over arbitrary tables.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/linux/fat_boot_sector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t sectorBytes = std::min<std::size_t>(size, 512);
  const std::vector<std::uint8_t> sector(data, data + sectorBytes);
  const std::vector<std::uint8_t> fat(data + sectorBytes, data + size);
  const auto volume = quorbel::ParseFatBootSector(sector);
  if (!volume) return 0;
  if (volume->sectorsPerCluster == 0 || volume->bytesPerSector < 512) std::abort();
  const std::uint32_t free = quorbel::CountFreeClusters(*volume, fat);
  if (free > volume->totalClusters) std::abort();
  return 0;
}

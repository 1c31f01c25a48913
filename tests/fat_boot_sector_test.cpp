// SPDX-License-Identifier: BSD-2-Clause
#include "platform/linux/fat_boot_sector.h"

#include <gtest/gtest.h>

#include <regex>

#include "linux_test_files.h"

namespace quorbel {
namespace {

using test::TempDir;

// One volume for mkfs.fat to make: its options, the size in KiB and the FAT type the parser should
// report.
struct ImageCase {
  std::string name;
  std::vector<std::string> options;
  int kib;
  FatType type;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.name;
}

// What dosfstools' own checker says of an image: the counts the parser must agree with.
struct FsckFigures {
  std::uint32_t clusters = 0;
  std::uint32_t usedClusters = 0;
  std::uint32_t bytesPerCluster = 0;
};

// Runs the checker with -n, so the image is not altered, and with -v, which adds the geometry
// lines. A line that is not found leaves its figure at 0.
FsckFigures Fsck(const std::string& image) {
  std::string out;
  test::RunProgram({test::DosfsTool("fsck.fat"), "-v", "-n", image}, &out);
  FsckFigures f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"((\d+) data clusters)")))
    f.clusters = std::stoul(m[1]);
  if (std::regex_search(out, m, std::regex(R"((\d+) bytes per cluster)"))) {
    f.bytesPerCluster = std::stoul(m[1]);
  }
  // The summary gives used and total clusters as a pair such as 0/344; the first number is the one
  // wanted.
  if (std::regex_search(out, m, std::regex(R"((\d+)/(\d+) clusters)")))
    f.usedClusters = std::stoul(m[1]);
  return f;
}

class FatImageTest : public testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to parse an
    // image that was never made.
    ASSERT_TRUE(test::MakeFatImage(image_, GetParam().options, GetParam().kib))
        << "mkfs.fat (dosfstools) is needed";
    // The fields lie in the first 512 bytes, so this is enough even for the image with 2048-byte
    // sectors.
    bootSector_ = test::ReadBytes(image_, 0, 512);
  }
  TempDir dir_;
  // Must stay below dir_: members are initialised in order of declaration, and this one uses the
  // directory.
  std::string image_ = dir_ / "volume.img";
  std::vector<std::uint8_t> bootSector_;
};

const std::vector<ImageCase> kImages = {
    // The key disk's geometry: 344 one-sector clusters.
    {"key_disk_344_clusters", {"-s", "1", "-S", "512", "-R", "4"}, 192, FatType::kFat12},
    {"floppy_fat12", {}, 1440, FatType::kFat12},
    {"fat12_four_sector_clusters", {"-F", "12", "-s", "4"}, 4096, FatType::kFat12},
    {"fat16", {"-F", "16"}, 16384, FatType::kFat16},
    {"fat16_2048_byte_sectors", {"-F", "16", "-S", "2048", "-s", "1"}, 32768, FatType::kFat16},
    {"fat32", {"-F", "32", "-s", "1"}, 40960, FatType::kFat32},
};

TEST_P(FatImageTest, GeometryAgreesWithDosfstools) {
  const auto volume = ParseFatBootSector(bootSector_);
  ASSERT_TRUE(volume.has_value());
  const FsckFigures fsck = Fsck(image_);
  EXPECT_EQ(volume->type, GetParam().type);
  EXPECT_EQ(volume->totalClusters, fsck.clusters);
  EXPECT_EQ(volume->sectorsPerCluster * volume->bytesPerSector, fsck.bytesPerCluster);
  // For the 192 KiB image this is 384 * 512 = 196608 bytes.
  EXPECT_EQ(volume->totalSectors * volume->bytesPerSector, std::filesystem::file_size(image_));
}

// The first FAT starts right after the reserved sectors; both its offset and its length come from
// the parsed fields, so an error there shows in the count too.
TEST_P(FatImageTest, FreeClustersCountedFromTheFirstFat) {
  const auto volume = ParseFatBootSector(bootSector_);
  ASSERT_TRUE(volume.has_value());
  const std::vector<std::uint8_t> fat =
      test::ReadBytes(image_, volume->reservedSectors * volume->bytesPerSector,
                      volume->sectorsPerFat * volume->bytesPerSector);
  const FsckFigures fsck = Fsck(image_);
  if (volume->type == FatType::kFat32) {
    // For FAT32 the function returns 0 although a fresh volume has free clusters, so callers must
    // not read that 0 as a full disk.
    EXPECT_EQ(CountFreeClusters(*volume, fat), 0u);
  } else {
    EXPECT_EQ(CountFreeClusters(*volume, fat), fsck.clusters - fsck.usedClusters);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FatImageTest, testing::ValuesIn(kImages),
                         [](const auto& info) { return info.param.name; });

// The FAT12 entries pack two to three bytes; an even and an odd cluster marked in use, and the
// cut-off table, show the unpacking.
TEST(FatFreeClusters, Fat12EvenAndOddEntriesAndAShortTable) {
  TempDir dir;
  const std::string image = dir / "key.img";
  ASSERT_TRUE(test::MakeFatImage(image, {"-s", "1", "-S", "512", "-R", "4"}, 192));
  const std::vector<std::uint8_t> bytes = test::ReadBytes(image);
  auto volume = ParseFatBootSector(bytes);
  ASSERT_TRUE(volume.has_value());
  ASSERT_EQ(volume->totalClusters, 344u);
  std::vector<std::uint8_t> fat(
      bytes.begin() + volume->reservedSectors * 512,
      bytes.begin() + (volume->reservedSectors + volume->sectorsPerFat) * 512);
  EXPECT_EQ(CountFreeClusters(*volume, fat), 344u);
  // Cluster 4 (even) in bytes 6 and the low nibble of 7; cluster 5 (odd) in its high nibble and 8.
  fat[6] = 0xFF;
  // Entry 4 starts at byte 4 * 3 / 2 = 6 and now reads 0xFFF. The high nibble stays 0, which keeps
  // cluster 5 free.
  fat[7] = 0x0F;
  EXPECT_EQ(CountFreeClusters(*volume, fat), 343u);
  fat[7] = 0xFF;
  fat[8] = 0xFF;
  EXPECT_EQ(CountFreeClusters(*volume, fat), 342u);
  // Entries beyond the bytes given are not free: only clusters 2 to 9 are visible in 15 bytes.
  fat.resize(15);
  fat.shrink_to_fit();
  // 15 bytes hold 120 / 12 = 10 entries. Entries 0 and 1 stand for no cluster, which leaves eight,
  // and clusters 4 and 5 are in use: 8 - 2 = 6.
  EXPECT_EQ(CountFreeClusters(*volume, fat), 6u);
}

struct CorruptCase {
  std::string name;
  // A plain function pointer; the generic lambdas below capture nothing and so convert to it.
  void (*damage)(std::vector<std::uint8_t>&);
};

void PrintTo(const CorruptCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<CorruptCase> kCorruptions = {
    {"wrong_signature", [](auto& b) { b[510] = 0x54; }},
    {"no_jump_instruction", [](auto& b) { b[0] = 0x00; }},
    {"zero_bytes_per_sector", [](auto& b) { b[11] = b[12] = 0; }},
    {"bytes_per_sector_not_a_power_of_two",
     [](auto& b) {
       // Stored low byte first: 0x0300 is 768.
       b[11] = 0x00;
       b[12] = 0x03;
     }},
    {"bytes_per_sector_above_4096",
     [](auto& b) {
       // 0x2000 is 8192, a power of two, so the upper limit alone has to refuse it.
       b[11] = 0x00;
       b[12] = 0x20;
     }},
    {"zero_sectors_per_cluster", [](auto& b) { b[13] = 0; }},
    {"three_sectors_per_cluster", [](auto& b) { b[13] = 3; }},
    {"no_reserved_sector", [](auto& b) { b[14] = b[15] = 0; }},
    {"no_fat", [](auto& b) { b[16] = 0; }},
    {"no_sectors",
     [](auto& b) {
       // The total is kept in a 16-bit field at 19 and a 32-bit one at 32. Both are cleared, or
       // one could stand in for the other.
       b[19] = b[20] = 0;
       b[32] = b[33] = b[34] = b[35] = 0;
     }},
    {"bad_media_byte", [](auto& b) { b[21] = 0x12; }},
    {"fats_larger_than_the_volume",
     [](auto& b) {
       // 255 sectors per FAT: the two copies take 510, more than the 384 sectors of the volume.
       b[22] = 0xFF;
       b[23] = 0x00;
     }},
    {"root_directory_larger_than_the_volume",
     [](auto& b) {
       // 65535 entries of 32 bytes need about 4096 sectors.
       b[17] = 0xFF;
       b[18] = 0xFF;
     }},
    {"truncated_to_511_bytes", [](auto& b) { b.resize(511); }},
    {"empty", [](auto& b) { b.clear(); }},
};

class CorruptBootSectorTest : public testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptBootSectorTest, IsRefused) {
  TempDir dir;
  const std::string image = dir / "key.img";
  ASSERT_TRUE(test::MakeFatImage(image, {"-s", "1", "-S", "512", "-R", "4"}, 192));
  std::vector<std::uint8_t> sector = test::ReadBytes(image, 0, 512);
  // The sector must be accepted before the damage, which ties the refusal below to the changed
  // bytes.
  ASSERT_TRUE(ParseFatBootSector(sector).has_value());
  GetParam().damage(sector);
  sector.shrink_to_fit();  // exact size, so a read past the end is caught by ASan
  EXPECT_FALSE(ParseFatBootSector(sector).has_value());
}

INSTANTIATE_TEST_SUITE_P(Corruptions, CorruptBootSectorTest, testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorbel

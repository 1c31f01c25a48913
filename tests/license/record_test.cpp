// SPDX-License-Identifier: BSD-2-Clause
// The licence record's parser on records made by its encoder: every cut and every length that
// does not add up is refused, and what it accepts is what was encoded.
#include "license/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace quorbel::license {
namespace {

Record Sample(int limits, bool wrapped, const char* name) {
  Record r;
  r.terms.product = 7;
  r.terms.serial = 0x0102030405060708ULL;
  r.terms.issued = 1'800'000'000;
  r.terms.expires = 1'900'000'000;
  r.terms.features = 0x8000000000000005ULL;
  r.terms.limitCount = static_cast<std::uint32_t>(limits);
  for (int i = 0; i < limits; ++i) {
    r.terms.limits[i].id = static_cast<std::uint16_t>(i + 1);
    r.terms.limits[i].value = 1000u * static_cast<std::uint32_t>(i);
  }
  std::snprintf(r.terms.name, sizeof r.terms.name, "%s", name);
  for (std::size_t i = 0; i < r.publicKey.size(); ++i)
    r.publicKey[i] = static_cast<std::uint8_t>(i);
  r.keyId.fill(0x11);
  r.chipId.fill(0x22);
  if (wrapped) r.wrappedDataKey.assign(kWrappedKeySize, 0x33);
  return r;
}

// The encoded body with a stand-in signature: the parser does not verify it.
Bytes Encode(const Record& r) {
  Bytes bytes = EncodeRecordBody(r);
  bytes.insert(bytes.end(), kSignatureSize, 0x44);
  return bytes;
}

struct Shape {
  const char* name;
  int limits;
  bool wrapped;
  const char* productName;
};

class KitRecord : public testing::TestWithParam<Shape> {};

TEST_P(KitRecord, ParsesWhatItEncodedAndNoCutOfIt) {
  const Record r = Sample(GetParam().limits, GetParam().wrapped, GetParam().productName);
  const Bytes bytes = Encode(r);
  ASSERT_LE(bytes.size(), std::size_t{QUORBEL_LICENSE_RECORD_MAX});
  // In the key's memory the record is followed by whatever the application keeps there.
  Bytes memory = bytes;
  memory.resize(2032, 0xEE);
  const Parsed parsed = ParseRecord(memory);
  ASSERT_EQ(parsed.reason, QL_OK);
  EXPECT_EQ(parsed.length, bytes.size());
  const QuorbelLicenseTerms& got = parsed.record.terms;
  EXPECT_EQ(got.product, r.terms.product);
  EXPECT_EQ(got.serial, r.terms.serial);
  EXPECT_EQ(got.issued, r.terms.issued);
  EXPECT_EQ(got.expires, r.terms.expires);
  EXPECT_EQ(got.features, r.terms.features);
  ASSERT_EQ(got.limitCount, r.terms.limitCount);
  for (std::uint32_t i = 0; i < got.limitCount; ++i) {
    EXPECT_EQ(got.limits[i].id, r.terms.limits[i].id) << "limit " << i;
    EXPECT_EQ(got.limits[i].value, r.terms.limits[i].value) << "limit " << i;
  }
  EXPECT_STREQ(got.name, r.terms.name);
  EXPECT_EQ(parsed.record.publicKey, r.publicKey);
  EXPECT_EQ(parsed.record.wrappedDataKey, r.wrappedDataKey);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const Parsed short_ = ParseRecord(std::span(bytes).first(cut));
    EXPECT_NE(short_.reason, QL_OK) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KitRecord,
                         testing::Values(Shape{"bare", 0, false, ""},
                                         Shape{"with_data_key", 2, true, "Acme CAD"},
                                         Shape{"largest", 16, true,
                                               "0123456789012345678901234567890123456789012345678"
                                               "901234567890123"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  int reason;
};

void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class KitRecordDamage : public testing::TestWithParam<Damage> {};

// Offsets of the sample with two limits and a data key: limits at 133, the data key's length at
// 145, the name's length at 276.
const Damage kDamages[] = {
    {"no_magic", [](Bytes& b) { b[0] = 'X'; }, QL_NO_RECORD},
    {"blank_memory", [](Bytes& b) { std::fill(b.begin(), b.end(), 0); }, QL_NO_RECORD},
    {"another_version", [](Bytes& b) { b[4] = 2; }, QL_RECORD_MALFORMED},
    {"flags", [](Bytes& b) { b[5] = 1; }, QL_RECORD_MALFORMED},
    {"length_one_more", [](Bytes& b) { ++b[7]; }, QL_RECORD_MALFORMED},
    {"length_one_less", [](Bytes& b) { --b[7]; }, QL_RECORD_MALFORMED},
    {"length_past_the_largest", [](Bytes& b) { b[6] = 0x03; }, QL_RECORD_MALFORMED},
    {"too_many_limits", [](Bytes& b) { b[132] = 17; }, QL_RECORD_MALFORMED},
    {"one_limit_more", [](Bytes& b) { b[132] = 3; }, QL_RECORD_MALFORMED},
    {"data_key_of_another_size", [](Bytes& b) { b[146] = 128; }, QL_RECORD_MALFORMED},
    {"name_longer_than_the_largest", [](Bytes& b) { b[276] = 65; }, QL_RECORD_MALFORMED},
    {"name_running_into_the_signature", [](Bytes& b) { b[276] += 1; }, QL_RECORD_MALFORMED},
    {"name_with_a_zero", [](Bytes& b) { b[278] = 0; }, QL_RECORD_MALFORMED},
};

TEST_P(KitRecordDamage, IsRefused) {
  Bytes bytes = Encode(Sample(2, true, "Acme CAD"));
  ASSERT_EQ(bytes[276], 8);  // the offsets above hold
  GetParam().apply(bytes);
  EXPECT_EQ(ParseRecord(bytes).reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Damages, KitRecordDamage, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KitRecordEncode, RefusesTermsARecordCannotCarry) {
  Record r = Sample(2, true, "x");
  r.terms.limitCount = 17;
  EXPECT_TRUE(EncodeRecordBody(r).empty());
  r = Sample(2, true, "x");
  r.wrappedDataKey.resize(100);
  EXPECT_TRUE(EncodeRecordBody(r).empty());
}

}  // namespace
}  // namespace quorbel::license

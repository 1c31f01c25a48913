// SPDX-License-Identifier: BSD-2-Clause
// Finding HID keys: which devices count, the order, FindPort's text, the registry fallback and
// the once-only HID binding.
#include "access/hid_enumeration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quorbel.h"
#include "support/emulated_key.h"

namespace quorbel::test {
namespace {

using emu::Op;

// Sets up emulated HID devices and registry entries, calls FindPort with an index, and compares
// the result code and path with what the walk should find. Find prefills the buffer so that
// leftovers are visible, and ExpectTidyWalk checks afterwards that handles and the lock were given
// back. The emulated machine starts with one key at HID device 0, so devices added by a test come
// after it unless the test removes it. Tests of the registry fallback build on the same fixture
// with the normal device walk made to fail.
class FindPortTest : public EmulatedKeyTest {
 protected:
  // FindPort into a buffer prefilled with 'x'; the result and the text written.
  int Find(int index, std::string* text) {
    std::memset(buffer_, 'x', sizeof buffer_);
    // Keeps the buffer a valid string even when the call writes nothing, since it is copied into
    // *text below.
    buffer_[sizeof buffer_ - 1] = '\0';
    const int rc = FindPort(index, buffer_);
    *text = buffer_;
    return rc;
  }
  // Each device the walk opened was closed again, and the walk ran under the key lock.
  void ExpectTidyWalk() const {
    std::size_t opened = 0;
    // Counts successful opens alone, because a failed open yields no handle to close.
    for (const auto& e : Ops(Op::kOpen)) opened += e.ok;
    EXPECT_EQ(opened, machine().Count(Op::kClose));
    EXPECT_TRUE(LockTakenAndReleased());
  }
  char buffer_[400];
};

// Returns the device's index, which HidPath turns into its path. With `key` false the device has
// the given identity but no emulated key behind it.
int AddDevice(emu::Machine& m, std::uint16_t vendor, std::uint16_t product, bool key = true) {
  emu::HidDeviceSpec spec;
  spec.vendor = vendor;
  spec.product = product;
  spec.key = key ? m.AddKey() : -1;
  return m.AddHidDevice(spec);
}

TEST_F(FindPortTest, TwoKeysAreCountedInWalkOrder) {
  AddDevice(machine(), 0x1234, 0x5678, false);  // no key: not counted
  const int second = AddDevice(machine(), 0x3689, 0x3689);
  // The foreign device between the two keys takes no index, so 1 names the device added last.
  // Negative indexes find nothing, down to the lowest int, written as -2147483647 - 1 because
  // 2147483648 does not fit an int.
  struct Case {
    int index;
    int rc;
    std::string path;
  } cases[] = {{0, RC_OK, HidPath(0)},
               {1, RC_OK, HidPath(second)},
               {2, RC_NO_KEY, ""},
               {-1, RC_NO_KEY, ""},
               {-2147483647 - 1, RC_NO_KEY, ""}};
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(Find(c.index, &text), c.rc) << c.index;
    EXPECT_EQ(text, c.path) << c.index;
  }
  ExpectTidyWalk();
}

// A caller's buffer must hold at least eight bytes even when nothing is found. The test looks at
// the raw buffer because a string would end at the first NUL and hide how far the clearing went.
TEST_F(FindPortTest, FailedSearchClearsExactlyTheFirstEightBytes) {
  std::memset(buffer_, 'x', sizeof buffer_);
  EXPECT_EQ(FindPort(5, buffer_), RC_NO_KEY);
  EXPECT_EQ(std::string(buffer_, 8), std::string(8, '\0'));
  EXPECT_EQ(buffer_[8], 'x');
}

TEST_F(FindPortTest, OnlyTheKeyIdentitiesCountInTheirOrder) {
  // Removes the fixture's own key, so index 0 belongs to the devices listed here.
  machine().hid(0).present = false;
  // Vendor and product are judged as a pair: 2020/4040 counts while 4040/2020 does not, and
  // 2020/3689 fails although each half occurs in an accepted pair.
  struct Device {
    std::uint16_t vendor, product;
    bool counts;
  } devices[] = {{0x4040, 0x3689, false}, {0x2020, 0x4040, true}, {0x3689, 0x4040, true},
                 {0x4040, 0x2020, false}, {0x3689, 0x3689, true}, {0x2020, 0x3689, false}};
  std::vector<std::string> expected;
  for (const Device& d : devices) {
    const int device = AddDevice(machine(), d.vendor, d.product);
    if (d.counts) expected.push_back(HidPath(device));
  }
  // Runs one index past the last match, to show that the search ends there.
  for (std::size_t i = 0; i <= expected.size(); ++i) {
    std::string text;
    const int rc = Find(static_cast<int>(i), &text);
    EXPECT_EQ(rc, i < expected.size() ? RC_OK : RC_NO_KEY) << i;
    EXPECT_EQ(text, i < expected.size() ? expected[i] : "") << i;
  }
}

// Device 0 cannot be opened, and device 1 opens but yields no attributes, so the third becomes
// index 0. Device 1 must still be closed, which the final check covers.
TEST_F(FindPortTest, DevicesThatCannotBeOpenedOrQueriedAreNotCounted) {
  const int second = AddDevice(machine(), 0x3689, 0x3689);
  const int third = AddDevice(machine(), 0x3689, 0x3689);
  machine().hid(0).exclusive = true;              // held by another program
  machine().FailAlways(Op::kAttributes, "hid1");  // attributes cannot be read
  std::string text;
  EXPECT_EQ(Find(0, &text), RC_OK);
  EXPECT_EQ(text, HidPath(third));
  EXPECT_EQ(Find(1, &text), RC_NO_KEY);
  // The empty key path names the same first key.
  int version = -1;
  EXPECT_EQ(NT_GetIDVersion(&version, ""), RC_OK);
  // The command must have reached the third device's key. The second key gets none, so the empty
  // path applies the same filter as FindPort.
  EXPECT_EQ(Commands(machine().hid(third).spec.key).size(), 1u);
  EXPECT_TRUE(Commands(machine().hid(second).spec.key).empty());
  ExpectTidyWalk();
}

TEST_F(FindPortTest, AMemberWhosePathCannotBeReadEndsTheWalk) {
  AddDevice(machine(), 0x3689, 0x3689);
  // Lets one path query succeed and makes the next one fail.
  machine().FailAfter(1, Op::kInterfacePath);
  std::string text;
  EXPECT_EQ(Find(0, &text), RC_OK);  // member 0 passes
  // Armed afresh so that member 0 passes again in the second search and member 1 is the one that
  // fails.
  machine().FailAfter(1, Op::kInterfacePath);
  EXPECT_EQ(Find(1, &text), RC_NO_KEY);  // member 1 would match, but its path fails
  EXPECT_EQ(text, "");
  ExpectTidyWalk();
}

// The path is 308 characters long and would fit the 400-byte test buffer, so the refusal comes
// from the library's own limit. The key at index 0 is still found.
TEST_F(FindPortTest, APathLongerThanTheBufferLimitIsNotWritten) {
  emu::HidDeviceSpec spec;
  spec.path = "\\\\?\\hid#" + std::string(300, 'a');
  spec.key = machine().AddKey();
  machine().AddHidDevice(spec);
  std::string text;
  EXPECT_EQ(Find(1, &text), RC_NO_KEY);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Find(0, &text), RC_OK);
}

TEST_F(FindPortTest, FailedBindingIsTriedAgainByTheNextCall) {
  machine().Fail(Op::kBindHid);
  std::string text;
  EXPECT_EQ(Find(0, &text), RC_NO_KEY);
  // Without a binding the walk must not start, so no interface set is requested.
  EXPECT_EQ(machine().Count(Op::kInterfaceSet), 0u);
  EXPECT_EQ(Find(0, &text), RC_OK);
  EXPECT_EQ(text, HidPath(0));
  EXPECT_EQ(Find(0, &text), RC_OK);
  // Of three calls the first fails to bind, the second binds and the third reuses that binding,
  // which makes two attempts.
  EXPECT_EQ(machine().Count(Op::kBindHid), 2u);  // bound once, then kept
}

// All eight threads must report success although the platform is asked once, so the late ones have
// to wait for or see the finished binding.
TEST_F(FindPortTest, BindingFromManyThreadsAtOnceBindsOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> bound{0};
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { bound += BindHidLibraries(); });
  // All threads must be joined before the totals are read, or a late one could still change them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bound.load(), 8);
  EXPECT_EQ(machine().Count(Op::kBindHid), 1u);
}

// Makes every request for an interface set fail, which drives FindPort to the registry names
// instead.
class RegistryFallbackTest : public FindPortTest {
 protected:
  RegistryFallbackTest() { machine().FailAlways(Op::kInterfaceSet); }
  static constexpr char kGuid[] = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
};

TEST_F(RegistryFallbackTest, MatchesThePrefixAfterFourCharactersInAnyCase) {
  machine().SetRegistry({
      std::string("##?#HID#Vid_4040&Pid_3689#1") + kGuid,  // other identity
      std::string("##?#hid#vid_3689&pid_3689#2") + kGuid,  // lower case matches
      std::string("HID#Vid_3689&Pid_3689#3") + kGuid,      // prefix not after four characters
      "##?#HID#Vid_3689&Pid_368",                          // too short
      std::string("abcdHID#VID_3689&PID_3689#5") + kGuid,
  });
  struct Case {
    int index;
    int rc;
    std::string path;
  } cases[] = {{0, RC_OK, std::string("\\\\?\\hid#vid_3689&pid_3689#2") + kGuid},
               {1, RC_OK, std::string("\\\\?\\HID#VID_3689&PID_3689#5") + kGuid},
               {2, RC_NO_KEY, ""},
               {-1, RC_NO_KEY, ""}};
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(Find(c.index, &text), c.rc) << c.index;
    EXPECT_EQ(text, c.path) << c.index;
  }
  // The fallback names devices without opening them.
  EXPECT_EQ(machine().Count(Op::kOpen), 0u);
  EXPECT_TRUE(LockTakenAndReleased());
}

// All 300 names match, so the index and the number at the end of the name agree, and 254 is the
// last one found.
TEST_F(RegistryFallbackTest, IndexesStopAt254) {
  std::vector<std::string> subkeys;
  for (int i = 0; i < 300; ++i) {
    subkeys.push_back("##?#HID#Vid_3689&Pid_3689#" + std::to_string(i));
  }
  machine().SetRegistry(subkeys);
  std::string text;
  EXPECT_EQ(Find(254, &text), RC_OK);
  EXPECT_EQ(text, "\\\\?\\HID#Vid_3689&Pid_3689#254");
  EXPECT_EQ(Find(255, &text), RC_NO_KEY);
  EXPECT_EQ(text, "");
}

TEST_F(RegistryFallbackTest, ANameTooLongForItsPlaceEndsTheWalk) {
  const std::string prefix = "##?#HID#Vid_3689&Pid_3689#";
  // 258 characters fit the first place (259 with the NUL); 199 do not fit a later one.
  const std::string first = prefix + std::string(258 - prefix.size(), 'a');
  const std::string second = prefix + std::string(199 - prefix.size(), 'b');
  const std::string third = prefix + "c";
  machine().SetRegistry({first, second, third});
  std::string text;
  // A name of 258 characters in the first place is still delivered whole, with its four leading
  // characters exchanged.
  EXPECT_EQ(Find(0, &text), RC_OK);
  EXPECT_EQ(text, "\\\\?\\" + first.substr(4));
  // The third name would match, but the walk has already ended at the second, so it is not skipped
  // over.
  EXPECT_EQ(Find(1, &text), RC_NO_KEY);

  // One character less, 198, fits the later place and is found, which fixes the limit exactly.
  machine().SetRegistry({prefix + "x", prefix + std::string(198 - prefix.size(), 'b')});
  EXPECT_EQ(Find(1, &text), RC_OK);
}

// No registry content is set up, so both sources fail. The lock must still be released on this
// path.
TEST_F(RegistryFallbackTest, NoRegistryKeyFindsNothing) {
  std::string text;
  EXPECT_EQ(Find(0, &text), RC_NO_KEY);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(LockTakenAndReleased());
}

TEST_F(RegistryFallbackTest, ThePathWrittenOpensTheKeyItNames) {
  // The registry names interface paths, so the key gets a face with one.
  emu::HidDeviceSpec face;
  // Gives the fixture's existing key a second device instead of adding a key, so state() below
  // describes the key that answers.
  face.key = 0;
  face.path = "\\\\?\\hid#vid_3689&pid_3689#7&emu&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  machine().AddHidDevice(face);
  machine().SetRegistry(
      {"##?#hid#vid_3689&pid_3689#7&emu&0&0001#{4d1e55b2-f16f-11cf-88cb-"
       "001111000030}"});
  std::string text;
  // Stops the test on failure, since the text would not name a device to open.
  ASSERT_EQ(Find(0, &text), RC_OK);
  int version = -1;
  EXPECT_EQ(NT_GetIDVersion(&version, text.c_str()), RC_OK);
  EXPECT_EQ(version, state().version);
}

}  // namespace
}  // namespace quorbel::test

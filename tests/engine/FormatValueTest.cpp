// The tagged values of table files, byte for byte, and the 80-bit float conversion.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "FormatTestSupport.h"
#include "TableFileBuilder.h"
#include "engine/ExtendedFloat.h"
#include "engine/ValueReader.h"
#include "engine/ValueWriter.h"
#include "platform/Exceptions.h"

namespace qp {
namespace {

using test::TableFileBuilder;

using test::Hex;
using test::Unhex;

// Pins the value coding from both ends: values go through a writer into a memory stream, the bytes
// are compared with hex spelled out by hand, and a reader turns them back. The helper here runs a
// callback on a new writer and flushes before it takes the bytes, since small values stay in the
// writer's buffer until then. Later tests feed the reader damaged input, and build 80-bit floats
// from their parts to check rounding to double. Floats are mostly compared by bit pattern, because
// 0.0 == -0.0 would hide a lost sign.
template <typename F>
std::string Written(F&& write, int32_t buffer_size = 16384) {
  TMemoryStream stream;
  TValueWriter writer(stream, buffer_size);
  write(writer);
  writer.FlushBuffer();
  return stream.ToString();
}

// ---------------------------------------------------------------------------------------------

struct IntegerCase {
  int32_t value;
  // Written as Hex prints it, in upper case with single spaces, since the comparison is on that
  // text.
  const char* bytes;
};

TEST(ValueEncodingTest, IntegersUseTheNarrowestTagAndReadBackTheSame) {
  // Tags 02, 03 and 04 introduce one, two and four bytes, signed and low byte first. The cases sit
  // on both sides of each limit: 127 fits one byte, 128 needs two (80 00), and 40000 is 9C40 in
  // hex but above 32767, so it takes four.
  const IntegerCase cases[] = {
      {0, "02 00"},
      {127, "02 7F"},
      {128, "03 80 00"},
      {-1, "02 FF"},
      {-128, "02 80"},
      {-129, "03 7F FF"},
      {32767, "03 FF 7F"},
      {-32768, "03 00 80"},
      {32768, "04 00 80 00 00"},
      {-32769, "04 FF 7F FF FF"},
      {40000, "04 40 9C 00 00"},
      {251, "03 FB 00"},
      {std::numeric_limits<int32_t>::max(), "04 FF FF FF 7F"},
      {std::numeric_limits<int32_t>::min(), "04 00 00 00 80"},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string bytes = Written([&](TValueWriter& w) { w.WriteInteger(c.value); });
    EXPECT_EQ(Hex(bytes), c.bytes);
    // The builder that makes fixtures for other tests has its own integer coding; this keeps it in
    // step with the writer.
    EXPECT_EQ(bytes, TableFileBuilder::Int(c.value));
    TMemoryStream in;
    in.Assign(bytes);
    TValueReader reader(in, 16384);
    EXPECT_EQ(reader.ReadInteger(), c.value);
    EXPECT_EQ(reader.BytesLeft(), 0);
  }
}

struct FloatCase {
  double value;
  const char* bytes;
};

TEST(ValueEncodingTest, FloatsAreWrittenAsExactExtendedValues) {
  // After tag 05 come eight bytes of significand, low byte first, then two bytes of sign and
  // exponent with a bias of 16383. For example -2.5 is -1.25 * 2^1: the significand starts with
  // A0, the exponent is 4000 in hex, and the sign bit makes it C000, stored as 00 C0.
  const FloatCase cases[] = {
      {1.0, "05 00 00 00 00 00 00 00 80 FF 3F"},
      {39462.0, "05 00 00 00 00 00 00 26 9A 0E 40"},  // 15 January 2008
      {0.0, "05 00 00 00 00 00 00 00 00 00 00"},
      {-0.0, "05 00 00 00 00 00 00 00 00 00 80"},
      {-2.5, "05 00 00 00 00 00 00 00 A0 00 C0"},
      // 0.1 as a double is 0x3FB999999999999A: its 53 bits, shifted to the top of 64.
      {0.1, "05 00 D0 CC CC CC CC CC CC FB 3F"},
      {std::numeric_limits<double>::infinity(), "05 00 00 00 00 00 00 00 80 FF 7F"},
      {-std::numeric_limits<double>::infinity(), "05 00 00 00 00 00 00 00 80 FF FF"},
      // The smallest denormal, 2^-1074, normalized: exponent 16383 - 1074 = 0x3BCD.
      {std::numeric_limits<double>::denorm_min(), "05 00 00 00 00 00 00 00 80 CD 3B"},
      {std::numeric_limits<double>::max(), "05 00 F8 FF FF FF FF FF FF FE 43"},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string bytes = Written([&](TValueWriter& w) { w.WriteFloat(c.value); });
    EXPECT_EQ(Hex(bytes), c.bytes);
    TMemoryStream in;
    in.Assign(bytes);
    TValueReader reader(in, 16384);
    const double back = reader.ReadFloat();
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(c.value));
  }
}

// Tag 06 has a one-byte length, so 255 is its limit; from 256 on, tag 0C has a four-byte length,
// low byte first. 70000 is 11170 in hex, hence 70 11 01 00. The length counts bytes, so the
// accented text counts as 5.
TEST(ValueEncodingTest, StringsShortUpTo255BytesLongFrom256) {
  const std::string s255(255, 'x');
  const std::string s256(256, 'y');
  const std::string accented = "gi\xE0 \x80";  // Windows-1252 bytes stay as they are
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", Unhex("06 00")},
      {"abc", Unhex("06 03 61 62 63")},
      {accented, Unhex("06 05") + accented},
      {s255, Unhex("06 FF") + s255},
      {s256, Unhex("0C 00 01 00 00") + s256},
      {std::string(70000, 'z'), Unhex("0C 70 11 01 00") + std::string(70000, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const std::string bytes = Written([&](TValueWriter& w) { w.WriteString(c.text); });
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(bytes, TableFileBuilder::Str(c.text));
    TMemoryStream in;
    in.Assign(bytes);
    TValueReader reader(in, 16384);
    EXPECT_EQ(reader.ReadString(), c.text);
    EXPECT_EQ(reader.BytesLeft(), 0);
  }
}

TEST(ValueEncodingTest, ListsAndBooleans) {
  const std::string bytes = Written([](TValueWriter& w) {
    w.WriteListBegin();
    w.WriteBoolean(true);
    w.WriteBoolean(false);
    w.WriteListEnd();
  });
  // A list carries no count: 01 opens it and 00 closes it, so a reader finds the end by meeting
  // the 00 tag. Booleans are bare tags, 09 for true and 08 for false.
  EXPECT_EQ(Hex(bytes), "01 09 08 00");
}

// A buffer smaller than the values makes every value cross a buffer boundary somewhere; raw
// bytes as long as the buffer or longer go past it. The bytes are those of a large buffer.
TEST(ValueEncodingTest, ValuesCrossingBufferBoundariesSurvive) {
  const std::string long_text(300, 'q');
  // 23 bytes without a tag: longer than the four small buffers below and shorter than the large
  // one, so raw writes are tried both past the buffer and through it.
  const std::string raw = Unhex("0C 0B 0A") + std::string(20, 'r');
  const auto write = [&](TValueWriter& w) {
    w.WriteSignature();
    w.WriteListBegin();
    w.WriteInteger(-70000);
    w.WriteFloat(0.1);
    w.WriteString(long_text);
    w.WriteString("abc");
    w.WriteBoolean(true);
    w.WriteListEnd();
  };
  const std::string expected = Written([&](TValueWriter& w) {
    write(w);
    w.Write(raw.data(), raw.size());
  });
  // With 7 bytes, for example, the signature takes 4 and the list tag 1, which leaves 2 places for
  // the 5 bytes of -70000, so the integer is split. With sizes 1 to 3 even the signature does not
  // fit.
  for (int32_t buffer_size : {1, 2, 3, 7, 16384}) {
    SCOPED_TRACE(buffer_size);
    const std::string bytes = Written(
        [&](TValueWriter& w) {
          write(w);
          w.Write(raw.data(), raw.size());
        },
        buffer_size);
    EXPECT_EQ(bytes, expected);
    TMemoryStream in;
    in.Assign(bytes);
    TValueReader r(in, buffer_size);
    r.ReadSignature();
    r.ReadListBegin();
    EXPECT_EQ(r.ReadInteger(), -70000);
    EXPECT_EQ(r.ReadFloat(), 0.1);
    EXPECT_EQ(r.ReadString(), long_text);
    EXPECT_EQ(r.ReadString(), "abc");
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_TRUE(r.EndOfList());
    r.ReadListEnd();
    // The raw bytes were never read, so they must be exactly what remains. A reader that counted
    // its read-ahead as consumed would report fewer.
    EXPECT_EQ(r.BytesLeft(), static_cast<int64_t>(raw.size()));
  }
}

// ---------------------------------------------------------------------------------------------

TEST(ValueReaderTest, FloatAcceptsIntegerTags) {
  TMemoryStream in;
  // The values are picked so that each takes a different integer tag: -5 one byte, 300 two, 100000
  // four. ReadFloat has to accept all three widths.
  in.Assign(TableFileBuilder::Int(-5) + TableFileBuilder::Int(300) + TableFileBuilder::Int(100000));
  TValueReader r(in, 16384);
  EXPECT_EQ(r.ReadFloat(), -5.0);
  EXPECT_EQ(r.ReadFloat(), 300.0);
  EXPECT_EQ(r.ReadFloat(), 100000.0);
}

TEST(ValueReaderTest, BooleanIsTrueOnlyForTagNineAndConsumesOneByte) {
  TMemoryStream in;
  in.Assign(Unhex("09 08 00 01 06 FF 02"));
  TValueReader r(in, 16384);
  EXPECT_TRUE(r.ReadBoolean());
  // The six bytes after 09 include 06 and 02, which open strings and integers elsewhere.
  // ReadBoolean neither rejects them nor reads what would follow such a tag: it takes one byte and
  // answers false, so a wrong tag here goes unreported.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(r.ReadBoolean()) << i;
  EXPECT_EQ(r.BytesLeft(), 0);
}

TEST(ValueReaderTest, PeekDoesNotConsume) {
  TMemoryStream in;
  in.Assign(Unhex("01 00"));
  TValueReader r(in, 16384);
  EXPECT_EQ(r.NextValue(), TValueType::vaList);
  EXPECT_FALSE(r.EndOfList());
  r.ReadListBegin();
  // Asked twice on purpose: the first answer must leave the 00 in place, or the second call and
  // ReadListEnd would run past the end.
  EXPECT_TRUE(r.EndOfList());
  EXPECT_TRUE(r.EndOfList());
  r.ReadListEnd();
  EXPECT_EQ(r.BytesLeft(), 0);
}

// After release the stream stands just after the last consumed byte, not after what the reader
// buffered ahead; a peek consumes nothing.
TEST(ValueReaderTest, ReleaseLeavesTheStreamAfterTheLastConsumedByte) {
  const std::string bytes = TableFileBuilder::Int(1000) + TableFileBuilder::Str("abc") +
                            TableFileBuilder::ListEnd() + std::string(40000, '\x07');
  for (int32_t buffer_size : {1, 5, 16384, 65536}) {
    SCOPED_TRACE(buffer_size);
    TMemoryStream in;
    // The two leading bytes show that Position counts from the start of the stream, not from where
    // the reader began. 1000 takes 3 bytes and "abc" 5, so the expected place is 2 + 3 + 5 = 10.
    in.Assign("xx" + bytes);
    in.SetPosition(2);
    {
      // The inner block ends the reader's life before the stream is checked, as the stream's
      // position is put right when the reader goes. The 40000 filler bytes give even a 16384-byte
      // buffer plenty to read ahead, while 65536 takes in the whole stream.
      TValueReader r(in, buffer_size);
      EXPECT_EQ(r.ReadInteger(), 1000);
      EXPECT_EQ(r.ReadString(), "abc");
      EXPECT_TRUE(r.EndOfList());
      EXPECT_EQ(r.Position(), 2 + 3 + 5);
    }
    EXPECT_EQ(in.Position(), 2 + 3 + 5);
  }
}

TEST(ValueReaderTest, SignatureChecks) {
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"", "Stream read error"},
      {"TPF", "Stream read error"},
      {"TPF1", "Invalid stream format"},
      {"tpf0", "Invalid stream format"},
      {"PK\x03\x04", "Invalid stream format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TMemoryStream in;
    in.Assign(c.bytes);
    TValueReader r(in, 16384);
    EXPECT_THROW_MSG(r.ReadSignature(), EReadError, c.message);
  }
  TMemoryStream in;
  in.Assign("TPF0");
  TValueReader r(in, 16384);
  EXPECT_NO_THROW(r.ReadSignature());
}

// Damaged values: what each reader raises for a wrong tag or a stream that ends too early.
TEST(ValueReaderTest, DamagedValuesRaiseReadErrors) {
  // Names the reader method a case calls, so that one table can cover them all.
  enum Op { kInteger, kFloat, kString, kListBegin, kListEnd, kBoolean, kPeek };
  struct Case {
    Op op;
    std::string bytes;
    const char* message;
  } cases[] = {
      {kInteger, "", "Stream read error"},
      {kInteger, Unhex("03 01"), "Stream read error"},
      {kInteger, Unhex("04 01 02 03"), "Stream read error"},
      {kInteger, Unhex("06 01 41"), "Invalid property value"},
      {kInteger, Unhex("05 00 00 00 00 00 00 00 80 FF 3F"), "Invalid property value"},
      {kInteger, Unhex("09"), "Invalid property value"},
      {kFloat, Unhex("05 00 00 00 00 00 00 00 80 FF"), "Stream read error"},
      {kFloat, Unhex("06 00"), "Invalid property value"},
      {kString, Unhex("06"), "Stream read error"},
      {kString, Unhex("06 04 61 62 63"), "Stream read error"},
      {kString, Unhex("0C 00 01"), "Stream read error"},
      {kString, Unhex("02 05"), "Invalid property value"},
      {kString, Unhex("07 00"), "Invalid property value"},
      {kListBegin, Unhex("00"), "Invalid property value"},
      {kListBegin, "", "Stream read error"},
      {kListEnd, Unhex("01"), "Invalid property value"},
      {kBoolean, "", "Stream read error"},
      {kPeek, "", "Stream read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    TMemoryStream in;
    in.Assign(c.bytes);
    TValueReader r(in, 16384);
    switch (c.op) {
      case kInteger:
        EXPECT_THROW_MSG(r.ReadInteger(), EReadError, c.message);
        break;
      case kFloat:
        EXPECT_THROW_MSG(r.ReadFloat(), EReadError, c.message);
        break;
      case kString:
        EXPECT_THROW_MSG(r.ReadString(), EReadError, c.message);
        break;
      case kListBegin:
        EXPECT_THROW_MSG(r.ReadListBegin(), EReadError, c.message);
        break;
      case kListEnd:
        EXPECT_THROW_MSG(r.ReadListEnd(), EReadError, c.message);
        break;
      case kBoolean:
        EXPECT_THROW_MSG(r.ReadBoolean(), EReadError, c.message);
        break;
      case kPeek:
        EXPECT_THROW_MSG(r.NextValue(), EReadError, c.message);
        break;
    }
  }
}

// A hostile length must fail before the reader tries to allocate it.
TEST(ValueReaderTest, StringLongerThanTheStreamFailsWithoutAllocating) {
  // Three bytes follow the length. A claim of 4 is one too many, the closest miss; the largest
  // claim would turn into -1 if the length were handled as a signed 32-bit number, and so slip
  // past a simple upper limit.
  for (uint32_t claimed : {4u, 1'000'000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(claimed);
    TMemoryStream in;
    in.Assign(TableFileBuilder::LongStr("abc", claimed));
    TValueReader r(in, 16384);
    EXPECT_THROW_MSG(r.ReadString(), EReadError, "Stream read error");
  }
}

// ---------------------------------------------------------------------------------------------

class RefusingStream final : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Takes half of what is offered and nothing once a single byte is left. The 5 bytes of "abc"
  // with its tag and length would go as 2, 1, 1, then 0, so even a writer that keeps offering the
  // rest ends at a refusal.
  int64_t Write(const void*, int64_t count) override { return count > 1 ? count / 2 : 0; }
  int64_t Seek(int64_t, SeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}
};

TEST(ValueWriterTest, RefusedWriteIsAWriteError) {
  RefusingStream stream;
  TValueWriter writer(stream, 16384);
  writer.WriteString("abc");  // only buffered so far
  EXPECT_THROW_MSG(writer.FlushBuffer(), EWriteError, "Stream write error");
}

TEST(ValueWriterTest, FullBufferGoesToTheStreamBeforeTheFlush) {
  TMemoryStream stream;
  TValueWriter writer(stream, 16);
  writer.WriteString(std::string(40, 'a'));
  // The string takes 2 + 40 = 42 bytes, which is two full buffers of 16 and 10 more. At least 32
  // must be out already; the flush brings the rest.
  EXPECT_GE(stream.Size(), 32);
  writer.FlushBuffer();
  EXPECT_EQ(stream.Size(), 42);
}

// ---------------------------------------------------------------------------------------------

TExtended80 Ext(uint16_t sign_exponent, uint64_t significand) {
  // Lays out the ten bytes as they stand in a file: the significand low byte first, then the word
  // with sign and exponent. Ext(kBias, kTop) gives seven zero bytes, 80, FF, 3F, which is 1.0.
  TExtended80 e{};
  for (size_t i = 0; i < 8; ++i) e[i] = static_cast<uint8_t>(significand >> (8 * i));
  e[8] = static_cast<uint8_t>(sign_exponent);
  e[9] = static_cast<uint8_t>(sign_exponent >> 8);
  return e;
}

// The 80-bit format stores the leading 1 of the significand as a real bit, unlike double, where it
// is implied. Normal values built with Ext must therefore include it.
constexpr uint64_t kTop = uint64_t{1} << 63;
constexpr uint16_t kBias = 16383;

TEST(ExtendedFloatTest, ReadingRoundsToNearestEven) {
  const double denorm_min = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    TExtended80 ext;
    double expected;
  } cases[] = {
      {"1 + 2^-53 is a tie: stays on the even 1", Ext(kBias, kTop | (uint64_t{1} << 10)), 1.0},
      {"just above the tie rounds up", Ext(kBias, kTop | (uint64_t{1} << 10) | 1),
       1.0 + std::ldexp(1.0, -52)},
      {"1 + 3*2^-53 is a tie: goes up to the even neighbour",
       Ext(kBias, kTop | (uint64_t{3} << 10)), 1.0 + std::ldexp(1.0, -51)},
      {"all 64 bits set carries into the exponent", Ext(kBias, ~uint64_t{0}), 2.0},
      {"above the double range", Ext(kBias + 1024, kTop), inf},
      {"rounding up past the largest double", Ext(kBias + 1023, ~uint64_t{0}), inf},
      {"negative overflow", Ext(0x8000 | (kBias + 2000), kTop), -inf},
      {"2^-1074 is the smallest denormal", Ext(kBias - 1074, kTop), denorm_min},
      {"2^-1075 is a tie between 0 and the smallest denormal", Ext(kBias - 1075, kTop), 0.0},
      {"1.5 * 2^-1075 rounds up", Ext(kBias - 1075, kTop | (kTop >> 1)), denorm_min},
      {"far below the range", Ext(kBias - 1200, kTop), 0.0},
      {"negative underflow keeps the sign", Ext(0x8000 | (kBias - 1200), kTop), -0.0},
      {"extended denormal", Ext(0, 12345), 0.0},
      {"unnormal is taken at its value", Ext(kBias + 1, uint64_t{1} << 62), 1.0},
      {"1.5 * 2^-1074 in the denormal range is a tie to even 2^-1073",
       Ext(kBias - 1074, kTop | (kTop >> 1)), 2 * denorm_min},
      {"just below the smallest normal rounds up into it", Ext(kBias - 1023, ~uint64_t{0}),
       std::numeric_limits<double>::min()},
      {"infinity", Ext(0x7FFF, kTop), inf},
      {"pseudo-infinity without the integer bit", Ext(0xFFFF, 0), -inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double got = ExtendedToDouble(c.ext);
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.expected));
  }
  // NaN is checked with isnan because it equals nothing, itself included. With the top exponent,
  // the leading bit alone means infinity and any further bit makes a NaN.
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(0x7FFF, kTop | 1))));
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(0x7FFF, kTop | (kTop >> 1)))));
  EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::nan("")))));
}

// Every double survives the round trip through the file form bit for bit.
TEST(ExtendedFloatTest, EveryDoubleRoundTrips) {
  // The fixed seed gives the same 200,000 patterns on every run, so a failure can be repeated.
  std::mt19937_64 random(20080115);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    // Clearing the 11 exponent bits leaves a denormal or a zero. Random bits alone would give one
    // only about once in 2048 tries, too seldom to test that path well.
    if (i % 4 == 0) bits &= ~(uint64_t{0x7FF} << 52);  // denormals
    const double value = std::bit_cast<double>(bits);
    if (std::isnan(value)) continue;
    ASSERT_EQ(std::bit_cast<uint64_t>(ExtendedToDouble(DoubleToExtended(value))), bits) << value;
  }
}

// Where the compiler's long double is the 80-bit format (x86 Linux), the hardware conversion is
// an independent oracle for the rounding of arbitrary extended values.
TEST(ExtendedFloatTest, RoundingAgreesWithHardwareWhereAvailable) {
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    GTEST_SKIP() << "long double is not the 80-bit format here";
  } else {
    std::mt19937_64 random(1899);
    // Reaches beyond both ends of the double range: below 2^-1075, where values round to zero, and
    // above 2^1023, where they overflow to infinity.
    std::uniform_int_distribution<int> exponent(kBias - 1140, kBias + 1030);
    for (int i = 0; i < 200000; ++i) {
      // The leading bit is forced on because x86 hardware treats a value without it as invalid,
      // while ExtendedToDouble takes it at its value; the two would disagree for a reason other
      // than rounding.
      const uint64_t significand = random() | kTop;
      const int sign = (i & 1) ? 0x8000 : 0;
      const TExtended80 ext = Ext(static_cast<uint16_t>(sign | exponent(random)), significand);
      long double hardware = 0;
      // Copies just the ten bytes that carry the value; a long double takes up more room than that
      // in memory, and the rest is padding.
      std::memcpy(&hardware, ext.data(), ext.size());
      const double expected = static_cast<double>(hardware);
      ASSERT_EQ(std::bit_cast<uint64_t>(ExtendedToDouble(ext)), std::bit_cast<uint64_t>(expected))
          << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------

// The builder the other tests use to make fixtures writes the worked example of the format.
TEST(TableFileBuilderTest, WritesTheFiftyNineByteExample) {
  // Starts with the signature, the integer 251 as 03 FB 00, and an opened list, then the field
  // name, its type name and its size 20 as 02 14. Near the end stands the record's value "abc" as
  // 06 03 61 62 63, and the two last zeros close lists.
  const std::string expected = Unhex(
      "54 50 46 30 03 FB 00 01 06 04 4E 6F 6D 65 06 06 53 74 72 69 6E 67 02 14 06 04 4E 6F 6D 65"
      " 06 00 02 14 08 08 06 04 44 61 74 61 06 00 00 01 00 01 01 02 00 08 06 03 61 62 63 00 00");
  // Catches a slip in the hex text itself before it can be mistaken for a fault in the builder.
  ASSERT_EQ(expected.size(), 59u);
  EXPECT_EQ(Hex(TableFileBuilder().Field("Nome", "String", 20).Record({"abc"}).Bytes()),
            Hex(expected));
}

}  // namespace
}  // namespace qp

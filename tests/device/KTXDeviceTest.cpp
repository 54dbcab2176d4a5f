// Device descriptors, their ids and serialized form, the model registry and
// the device text conversions.
#include "device/KTXDevice.h"
#include "device/KTXDeviceRegistry.h"
#include "device/drivers/KTXHW63TQB5507Imp.h"

#include <QVariant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const KTXDevice::Properties kHidIds = {{"$hvid", "4617"}, {"$hpid", "1"}};

KTXDevice::Properties with(KTXDevice::Properties properties, const std::string& key, const std::string& value)
{
    properties[key] = value;
    return properties;
}

TEST(KTXDeviceTest, IdDependsOnFamily)
{
    struct Case
    {
        int family;
        KTXDevice::Properties properties;
        const char* id;
    };
    const Case cases[] = {
        {1, with(kHidIds, "$sn", "TPK000000001"), "@(1)[4617/1/TPK000000001]"},
        {1, kHidIds, "@(1)[4617/1/]"},
        {1, {{"$sn", "S"}}, "@(1)[//S]"},
        {2, with(kHidIds, "$sn", "M1"), "@(2)[M1]"},
        {8, {{"$sn", "W1"}}, "@(8)[W1]"},
        {4, with(kHidIds, "$sn", "X"), "@(4)[]"},
        {0, with(kHidIds, "$sn", "X"), "@(0)[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const KTXDevice device(c.family, c.properties);
        EXPECT_EQ(device.GetFamily(), c.family);
        EXPECT_EQ(device.GetId(), c.id);
    }

    const KTXDevice empty;
    EXPECT_EQ(empty.GetFamily(), 0);
    EXPECT_THAT(empty.GetProperties(), IsEmpty());
    EXPECT_EQ(empty.GetId(), "");

    // The family overrides whatever "$family" held.
    const KTXDevice wifi(8, {{"$family", "1"}, {"$sn", "W1"}});
    EXPECT_EQ(wifi.GetProperty("$family"), "8");
    EXPECT_EQ(wifi.GetId(), "@(8)[W1]");

    // Adding properties keeps the id current; AddProperty keeps old values.
    KTXDevice hid(1, kHidIds);
    EXPECT_TRUE(hid.AddProperty("$sn", "A"));
    EXPECT_FALSE(hid.AddProperty("$sn", "B"));
    EXPECT_EQ(hid.GetId(), "@(1)[4617/1/A]");
    hid.SetProperty("$sn", "C");
    EXPECT_EQ(hid.GetId(), "@(1)[4617/1/C]");
}

TEST(KTXDeviceTest, SerializedFormIsCompactAndSortedByteWise)
{
    RegisterDeviceKinds();
    EXPECT_EQ(MakeDeviceForModel("63TQB5507").ToJson(),
              R"({"$family":"1","$hman":"Korvain Systems","$hpid":"1","$hvid":"4617","$model":"63TQB5507"})");

    // Byte order, not letter order: "B" before "a", and a key starting with
    // a byte above 0x7F last.
    const KTXDevice device(2, {{"a", "1"}, {"B", "2"}, {"\xC3\xA9", "3"}, {"$sn", "x"}});
    EXPECT_EQ(device.ToJson(), "{\"$family\":\"2\",\"$sn\":\"x\",\"B\":\"2\",\"a\":\"1\",\"\xC3\xA9\":\"3\"}");

    // Bytes that are not UTF-8, in a value or a name, neither throw nor
    // make text that a strict reader refuses.
    const KTXDevice broken(1, with(with(kHidIds, "$sn", "TP\xFF\xFE"), "\xC0", "v"));
    std::string text;
    ASSERT_NO_THROW(text = broken.ToJson());
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(text));
    EXPECT_EQ(parsed["$sn"], "TP\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(KTXDeviceTest, ReadsSerializedDescriptors)
{
    struct Case
    {
        const char* text;
        int family;
        const char* id;
        KTXDevice::Properties properties;
    };
    const Case cases[] = {
        {R"({"$family":1,"$hvid":"4617","$hpid":"1","$sn":"S1"})",
         1,
         "@(1)[4617/1/S1]",
         {{"$family", "1"}, {"$hvid", "4617"}, {"$hpid", "1"}, {"$sn", "S1"}}},
        {R"({"$family":"8","$sn":"W","n":-1,"f":2.9,"g":-1.5,"b":true,"z":null,"a":[1],"o":{}})",
         8,
         "@(8)[W]",
         {{"$family", "8"}, {"$sn", "W"}, {"n", "18446744073709551615"}, {"f", "2"}, {"g", "18446744073709551615"}}},
        {R"({"$family":" 2x","$sn":"M"})", 2, "@(2)[M]", {{"$family", " 2x"}, {"$sn", "M"}}},
        {R"({"$family":"abc","$sn":"M"})", 0, "@(0)[]", {{"$family", "abc"}, {"$sn", "M"}}},
        {R"({"$family":"-1"})", 0, "@(0)[]", {{"$family", "-1"}}},
        {R"({"$family":"99999999999"})", 0, "@(0)[]", {{"$family", "99999999999"}}},
        {R"({"$family":-1})", 0, "@(0)[]", {{"$family", "18446744073709551615"}}},
        {R"({"$sn":"S"})", 0, "@(0)[]", {{"$family", ""}, {"$sn", "S"}}},
        {"{}", 0, "@(0)[]", {{"$family", ""}}},
        {"[1,2]", 0, "@(0)[]", {{"$family", ""}}},
        {"not json", 0, "@(0)[]", {{"$family", ""}}},
        {"", 0, "@(0)[]", {{"$family", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const KTXDevice device = KTXDevice::FromSerialized(c.text);
        EXPECT_EQ(device.GetFamily(), c.family);
        EXPECT_EQ(device.GetId(), c.id);
        EXPECT_EQ(device.GetProperties(), c.properties);
    }

    // A descriptor survives its serialized form.
    const KTXDevice original(1, with(with(kHidIds, "$sn", "TPK\xC3\xA9"), "$path", "/dev/hidraw3"));
    const KTXDevice copy = KTXDevice::FromSerialized(original.ToJson());
    EXPECT_EQ(copy.GetFamily(), 1);
    EXPECT_EQ(copy.GetId(), original.GetId());
    EXPECT_EQ(copy.GetProperties(), original.GetProperties());
}

TEST(KTXDeviceTest, IntPropertiesReadLikeDecimalIntegers)
{
    const std::pair<const char*, int> cases[] = {
        {"42", 42},  {"  -7", -7}, {"+5", 5},          {"12abc", 12},       {"-2147483648", INT_MIN},
        {"abc", -1}, {"", -1},     {"2147483648", -1}, {"99999999999", -1}, {"0x10", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(KTXDevice(1, {{"$v", c.first}}).GetIntProperty("$v"), c.second);
    }
    EXPECT_EQ(KTXDevice(1, {}).GetIntProperty("$v"), -1);
    EXPECT_EQ(KTXDevice(1, {}).GetProperty("$v"), "");
}

TEST(KTXDeviceTest, RegistryHoldsOnlyThe15KeyModel)
{
    RegisterDeviceKinds();
    RegisterDeviceKinds(); // a second call changes nothing

    EXPECT_THAT(deviceTypesForMask(kKTXFamilyAll), ElementsAre("63TQB5507"));
    EXPECT_THAT(deviceTypesForMask(kKTXFamilyHID), ElementsAre("63TQB5507"));
    EXPECT_THAT(deviceTypesForMask(kKTXFamilyMUX), IsEmpty());
    EXPECT_THAT(deviceTypesForMask(0), IsEmpty());

    const KTXDevice model = MakeDeviceForModel("63TQB5507");
    EXPECT_EQ(model.GetFamily(), 1);
    EXPECT_EQ(model.GetId(), "@(1)[4617/1/]");

    auto driver = CreateDriverForModel("63TQB5507");
    ASSERT_TRUE(driver);
    EXPECT_TRUE(dynamic_cast<KTXHW63TQB5507Imp*>(driver.get()));
    EXPECT_EQ(driver->GetDevice().GetId(), "@(1)[4617/1/]");
    EXPECT_EQ(driver->GetVendorProductId(), (0x1209 << 16) | 0x0001);

    const KTXDevice found = FindRegisteredModelByVidPid(0x1209, 0x0001);
    EXPECT_EQ(found.GetProperty("$model"), "63TQB5507");
    auto fromDescriptor = KTXDevice(1, with(model.GetProperties(), "$sn", "S")).CreateDriver();
    ASSERT_TRUE(fromDescriptor);
    EXPECT_EQ(fromDescriptor->GetDevice().GetId(), "@(1)[4617/1/S]");

    // The 6-key model, unknown codes and ids: empty answers.
    for (const char* code : {"63TQM5507", "", "nonsense"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(MakeDeviceForModel(code).GetFamily(), 0);
        EXPECT_EQ(MakeDeviceForModel(code).GetId(), "");
        EXPECT_FALSE(CreateDriverForModel(code));
        EXPECT_FALSE(KTXDevice(1, {{"$model", code}}).CreateDriver());
    }
    for (const auto& ids : {std::pair<int, int>{0x1209, 0x0002}, {0, 0}, {-1, -1}, {0x0001, 0x1209}}) {
        const KTXDevice none = FindRegisteredModelByVidPid(ids.first, ids.second);
        EXPECT_EQ(none.GetFamily(), 0);
        EXPECT_THAT(none.GetProperties(), IsEmpty());
    }

    // The descriptor travels in variants and queued signals by value.
    EXPECT_EQ(QMetaType::type("KTXDevice"), qMetaTypeId<KTXDevice>());
    EXPECT_EQ(QVariant::fromValue(model).value<KTXDevice>().GetId(), model.GetId());
}

TEST(KTXDeviceTest, DeviceTextsConvertBetweenWideAndUtf8)
{
    const std::pair<std::wstring, std::string> cases[] = {
        {L"TPK000000001", "TPK000000001"},
        {std::wstring(1, wchar_t(0xE9)), "\xC3\xA9"},
        {std::wstring(1, wchar_t(0x20AC)), "\xE2\x82\xAC"},
        {std::wstring(1, wchar_t(0x1D11E)), "\xF0\x9D\x84\x9E"},
        {L"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(KTXWideToUtf8(c.first), c.second);
        EXPECT_EQ(KTXUtf8ToWide(c.second), c.first);
    }
    // Code points that are no characters, and bytes that are no UTF-8,
    // become replacement characters one by one.
    const std::wstring invalid = {L'A', wchar_t(0xD800), wchar_t(0x110000), wchar_t(-1), L'Z'};
    EXPECT_EQ(KTXWideToUtf8(invalid), "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDZ");
    EXPECT_EQ(KTXUtf8ToWide("A\xFF"
                            "Z"),
              (std::wstring{L'A', wchar_t(0xFFFD), L'Z'}));
}

} // namespace

// The descriptor of one keypad, or of one keypad model: its transport
// family, its text properties and the device id computed from them.
//
// The device id names a device throughout the program (signals, settings,
// profile bindings):
//   family 1 (HID):      @(1)[<$hvid>/<$hpid>/<$sn>]
//   families 2 and 8:    @(<family>)[<$sn>]
//   any other family:    @(<family>)[]
// Where a whole descriptor crosses a thread as text it travels as its
// serialized form (ToJson): one compact JSON object of string members, in
// ascending byte order of their names, without the family and the id.
#pragma once

#include <QMetaType>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <unordered_map>

class KTXHWCommImp;

// Transport families; bit values, so that sets of them form a mask.
enum
{
    kKTXFamilyNone = 0,
    kKTXFamilyHID = 1,
    kKTXFamilyMUX = 2,
    kKTXFamilyUnused = 4, // no transport exists for it
    kKTXFamilyWiFi = 8,
    kKTXFamilyAll = 15,
};

class KTXDevice
{
public:
    using Properties = std::unordered_map<std::string, std::string>;

    // The empty descriptor: family 0, no properties, an empty id.
    KTXDevice() = default;
    // Copies the properties, sets "$family" to the family (whatever it held)
    // and computes the id.
    KTXDevice(int family, Properties properties);
    // Reads a serialized descriptor. String members are taken as they are,
    // numbers as the decimal text of their unsigned 64-bit value, other
    // members are skipped; the family is "$family" read as a decimal number
    // (0 when absent or not a number). A null or non-object value has no
    // members.
    explicit KTXDevice(const nlohmann::json& value);

    // Parses the text first; text that is not JSON counts as a null value.
    static KTXDevice FromSerialized(const std::string& text);

    int GetFamily() const { return mFamily; }
    const Properties& GetProperties() const { return mProperties; }
    const std::string& GetId() const { return mId; }

    void UpdateId();

    // The value, or empty text when the key is absent.
    std::string GetProperty(const std::string& key) const;
    bool HasProperty(const std::string& key) const;
    // The value read as a signed decimal integer (leading blanks and a sign
    // accepted, reading stops at the first other character); -1 when the
    // key is absent, holds no digits or is out of range.
    int GetIntProperty(const std::string& key) const;

    // Both recompute the id. AddProperty keeps a value the key already has
    // and answers whether it added one.
    void SetProperty(const std::string& key, const std::string& value);
    bool AddProperty(const std::string& key, const std::string& value);

    // The serialized form. Text that is not valid UTF-8 is written with
    // replacement characters; this never throws.
    std::string ToJson() const;

    // A new driver for the model named by "$model", made with this
    // descriptor; null when no model of that code is registered.
    std::unique_ptr<KTXHWCommImp> CreateDriver() const;

private:
    int mFamily = kKTXFamilyNone;
    Properties mProperties;
    std::string mId;
};

Q_DECLARE_METATYPE(KTXDevice)

// Registers the descriptor as the queued-signal type "KTXDevice".
void RegisterKTXDeviceMetaType();

// Device texts. USB reports serial numbers and manufacturers as wide text;
// the descriptor keeps UTF-8. Code points that are not Unicode scalar
// values, and UTF-8 that does not decode, become U+FFFD.
std::string KTXWideToUtf8(const std::wstring& text);
std::wstring KTXUtf8ToWide(const std::string& text);

#include "device/KTXDevice.h"

#include "device/KTXDeviceRegistry.h"
#include "device/drivers/KTXHWCommImp.h"

#include <QString>
#include <QVector>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// A number member's value as an unsigned 64-bit number: a fraction is cut
// off and a negative value wraps around, as the integer conversion does.
uint64_t wrapToUnsigned(double value)
{
    const double two64 = 18446744073709551616.0;
    const double whole = std::trunc(value);
    if (whole >= 0)
        return static_cast<uint64_t>(std::fmod(whole, two64));
    return uint64_t(0) - static_cast<uint64_t>(std::fmod(-whole, two64));
}

// "$family" as an unsigned decimal number (leading blanks and a plus sign
// accepted, reading stops at the first other character); 0 when it holds no
// number or one that is no family.
int parseFamily(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return kKTXFamilyNone;
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX)
            return kKTXFamilyNone;
    }
    return static_cast<int>(value);
}

} // namespace

KTXDevice::KTXDevice(int family, Properties properties) : mFamily(family), mProperties(std::move(properties))
{
    mProperties["$family"] = std::to_string(family);
    UpdateId();
}

KTXDevice::KTXDevice(const nlohmann::json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const nlohmann::json& member = it.value();
            if (member.is_string()) {
                mProperties[it.key()] = member.get<std::string>();
            } else if (member.is_number_unsigned()) {
                mProperties[it.key()] = std::to_string(member.get<uint64_t>());
            } else if (member.is_number_integer()) {
                mProperties[it.key()] = std::to_string(static_cast<uint64_t>(member.get<int64_t>()));
            } else if (member.is_number_float()) {
                const double number = member.get<double>();
                if (std::isfinite(number))
                    mProperties[it.key()] = std::to_string(wrapToUnsigned(number));
            }
        }
    }
    auto family = mProperties.find("$family");
    if (family == mProperties.end())
        mProperties["$family"] = std::string();
    else
        mFamily = parseFamily(family->second);
    UpdateId();
}

KTXDevice KTXDevice::FromSerialized(const std::string& text)
{
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded())
        return KTXDevice(nlohmann::json());
    return KTXDevice(value);
}

void KTXDevice::UpdateId()
{
    std::string body;
    switch (mFamily) {
    case kKTXFamilyHID:
        body = GetProperty("$hvid") + "/" + GetProperty("$hpid") + "/" + GetProperty("$sn");
        break;
    case kKTXFamilyMUX:
    case kKTXFamilyWiFi:
        body = GetProperty("$sn");
        break;
    default:
        break;
    }
    mId = "@(" + std::to_string(mFamily) + ")[" + body + "]";
}

std::string KTXDevice::GetProperty(const std::string& key) const
{
    auto it = mProperties.find(key);
    return it == mProperties.end() ? std::string() : it->second;
}

bool KTXDevice::HasProperty(const std::string& key) const
{
    return mProperties.count(key) != 0;
}

int KTXDevice::GetIntProperty(const std::string& key) const
{
    auto it = mProperties.find(key);
    if (it == mProperties.end())
        return -1;
    const char* text = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return -1;
    return static_cast<int>(value);
}

void KTXDevice::SetProperty(const std::string& key, const std::string& value)
{
    mProperties[key] = value;
    UpdateId();
}

bool KTXDevice::AddProperty(const std::string& key, const std::string& value)
{
    const bool added = mProperties.emplace(key, value).second;
    if (added)
        UpdateId();
    return added;
}

std::string KTXDevice::ToJson() const
{
    // The library's object keeps its members in byte order of their names.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& property : mProperties)
        object[property.first] = property.second;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unique_ptr<KTXHWCommImp> KTXDevice::CreateDriver() const
{
    const KTXDriverFactory factory = DriverFactoryForModel(GetProperty("$model"));
    return factory ? factory(*this) : nullptr;
}

void RegisterKTXDeviceMetaType()
{
    qRegisterMetaType<KTXDevice>("KTXDevice");
}

std::string KTXWideToUtf8(const std::wstring& text)
{
    QVector<uint> codePoints;
    codePoints.reserve(static_cast<int>(text.size()));
    for (wchar_t c : text) {
        uint value = static_cast<uint>(c);
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        codePoints.append(value);
    }
    return QString::fromUcs4(codePoints.constData(), codePoints.size()).toStdString();
}

std::wstring KTXUtf8ToWide(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toStdWString();
}

// The udev rule that opens the keypads to the signed-in user, as the source
// tree ships it, against the USB ids and manufacturer text the program and
// the simulated keypads use: a keypad whose ids the rule misses cannot be
// opened without root, an id the rule names beyond the models is a stale
// line, and a line without the manufacturer opens every other device that
// carries the same shared ids.
#include "BuildPaths.h"
#include "device/KTXDeviceRegistry.h"
#include "device/drivers/KTXHW63TQM5507Imp.h"
#include "device/drivers/KTXHWCommHIDImp.h"
#include "device/hid/HidOpenFailure.h"

#include "simkeypad/SimKeypad.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace {

using Ids = std::tuple<int, int, std::string>; // vendor, product, manufacturer

// The ids of the rule's lines, which must each tag a hidraw node by both ids
// and the manufacturer for the signed-in user.
std::set<Ids> idsOfRule(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    const QRegularExpression vendor(R"re(ATTRS\{idVendor\}=="([0-9a-fA-F]{4})")re");
    const QRegularExpression product(R"re(ATTRS\{idProduct\}=="([0-9a-fA-F]{4})")re");
    const QRegularExpression manufacturer(R"re(ATTRS\{manufacturer\}=="([^"*?\[]+)")re");
    std::set<Ids> ids;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(line.contains(R"(SUBSYSTEM=="hidraw")"));
        EXPECT_TRUE(line.contains(R"(TAG+="uaccess")"));
        const QRegularExpressionMatch v = vendor.match(line);
        const QRegularExpressionMatch p = product.match(line);
        const QRegularExpressionMatch m = manufacturer.match(line);
        EXPECT_TRUE(v.hasMatch());
        EXPECT_TRUE(p.hasMatch());
        EXPECT_TRUE(m.hasMatch());
        if (v.hasMatch() && p.hasMatch() && m.hasMatch())
            ids.emplace(v.captured(1).toInt(nullptr, 16), p.captured(1).toInt(nullptr, 16),
                        m.captured(1).toStdString());
    }
    return ids;
}

TEST(UdevRuleTest, NamesTheIdsAndMakerOfEveryKeypadModelAndNoOther)
{
    RegisterDeviceKinds();
    std::set<Ids> models;
    for (const std::string& code : deviceTypesForMask(kKTXFamilyHID)) {
        const KTXDevice model = MakeDeviceForModel(code);
        models.emplace(model.GetIntProperty("$hvid"), model.GetIntProperty("$hpid"), model.GetProperty("$hman"));
    }
    ASSERT_FALSE(models.empty());
    // The 6-key model has a driver but no registry record; its keypads are
    // opened to the user all the same.
    models.emplace(kKTXVendorId, KTXHW63TQM5507Imp::kProductId, kKTXManufacturer);

    const std::set<Ids> rule = idsOfRule(QStringLiteral(TP_SOURCE_DIR "/resources/udev/") + kKeypadUdevRule);
    EXPECT_EQ(rule, models);

    // The simulated keypads stand in for the same models.
    std::set<Ids> simulated;
    for (simkeypad::Model model : {simkeypad::Model::Keys15, simkeypad::Model::Keys6})
        simulated.emplace(simkeypad::kVendorId, simkeypad::layoutOf(model).productId, simkeypad::kManufacturer);
    EXPECT_EQ(simulated, models);
}

} // namespace

// The qualified function names of log lines, taken from real compiler texts.
#include "foundation/DebugLog.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>> gSeen; // (pretty text, expected)

#define SEEN(expected) gSeen.emplace_back(__PRETTY_FUNCTION__, expected)

} // namespace

namespace outer {
namespace inner {

struct KTXSample
{
    KTXSample() { SEEN("KTXSample::KTXSample"); }
    virtual ~KTXSample() { SEEN("KTXSample::~KTXSample"); }
    virtual void Virtual() const { SEEN("KTXSample::Virtual"); }
    static KTXSample* Instance()
    {
        SEEN("KTXSample::Instance");
        return nullptr;
    }
    bool operator==(const KTXSample&) const
    {
        SEEN("KTXSample::operator==");
        return true;
    }
    bool operator<(const KTXSample&) const
    {
        SEEN("KTXSample::operator<");
        return true;
    }
    KTXSample& operator<<(int)
    {
        SEEN("KTXSample::operator<<");
        return *this;
    }
    void operator()() { SEEN("KTXSample::operator()"); }
    int operator[](int)
    {
        SEEN("KTXSample::operator[]");
        return 0;
    }
    explicit operator bool() const
    {
        SEEN("KTXSample::operator bool");
        return true;
    }
    explicit operator const char*() const
    {
        SEEN("KTXSample::operator const char*");
        return "";
    }
    static void* operator new(std::size_t size)
    {
        SEEN("KTXSample::operator new");
        return ::operator new(size);
    }
    static void operator delete(void* p)
    {
        SEEN("KTXSample::operator delete");
        ::operator delete(p);
    }
    std::map<int, std::string> Lambdas()
    {
        SEEN("KTXSample::Lambdas");
        auto outerLambda = [](int) {
            SEEN("KTXSample::Lambdas");
            auto innerLambda = [] { SEEN("KTXSample::Lambdas"); };
            innerLambda();
        };
        outerLambda(1);
        return {};
    }
    const char* Volatile() volatile
    {
        SEEN("KTXSample::Volatile");
        return "";
    }
    template <typename T> T Member(T value)
    {
        SEEN("KTXSample::Member");
        return value;
    }
    struct Nested
    {
        void Run() { SEEN("Nested::Run"); }
    };
};

void freeFunction(int)
{
    SEEN("freeFunction");
}

template <class T> struct Holder
{
    T Get()
    {
        SEEN("Holder::Get");
        return T();
    }
};

} // namespace inner
} // namespace outer

namespace {

struct AnonymousClass
{
    void Method() { SEEN("AnonymousClass::Method"); }
};

void anonymousFree()
{
    SEEN("anonymousFree");
}

void (*returnsPointer())(int)
{
    SEEN("returnsPointer");
    return nullptr;
}

std::string returnsString()
{
    SEEN("returnsString");
    return {};
}

} // namespace

bool operator==(const outer::inner::Holder<int>&, int)
{
    SEEN("operator==");
    return true;
}

unsigned long long operator""_kb(unsigned long long value)
{
    SEEN("operator\"\"_kb");
    return value;
}

template <int N> int fixedValue()
{
    SEEN("fixedValue");
    return N;
}

TEST(FunctionName, CompilerTextsGiveClassAndMethod)
{
    gSeen.clear();
    {
        using outer::inner::KTXSample;
        KTXSample sample;
        sample.Virtual();
        KTXSample::Instance();
        (void)(sample == sample);
        (void)(sample < sample);
        sample << 1;
        sample();
        sample[0];
        (void)static_cast<bool>(sample);
        (void)static_cast<const char*>(sample);
        sample.Lambdas();
        sample.Volatile();
        sample.Member(3);
        sample.Member<std::string>("");
        KTXSample::Nested().Run();
        delete new KTXSample;
    }
    outer::inner::freeFunction(1);
    outer::inner::Holder<int> holder;
    holder.Get();
    (void)(holder == 1);
    AnonymousClass().Method();
    anonymousFree();
    returnsPointer();
    returnsString();
    (void)12_kb;
    fixedValue<3>();
    [] { SEEN("FunctionName_CompilerTextsGiveClassAndMethod_Test::TestBody"); }();
    struct Local
    {
        void Method() { SEEN("Local::Method"); }
    };
    Local().Method();
    auto generic = [](auto value) {
        SEEN("FunctionName_CompilerTextsGiveClassAndMethod_Test::TestBody");
        return value;
    };
    generic(1);

    ASSERT_GE(gSeen.size(), 30u);
    for (const auto& [pretty, expected] : gSeen)
        EXPECT_EQ(OrvFunctionName(pretty.c_str()).c_str(), expected) << pretty;
}

TEST(FunctionName, TextsOfTheProgram)
{
    const struct
    {
        const char* pretty;
        const char* expected;
    } cases[] = {
        {"int main(int, char**)", "main"},
        {"main()::<lambda()>", "main"},
        {"main(int, char**)::<lambda()>::<lambda(int)>", "main"},
        {"void KTXProfileManager::CreateDefaultProfile()", "KTXProfileManager::CreateDefaultProfile"},
        {"static void KTXSafeConnect::LogQString(QString)", "KTXSafeConnect::LogQString"},
        {"bool OrvSQLiteDB::Open(const std::string&)", "OrvSQLiteDB::Open"},
        {"void (* fnptr())(int)", "fnptr"},
        {"(anonymous namespace)::Helper::run()", "Helper::run"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(OrvFunctionName(c.pretty).c_str(), c.expected) << c.pretty;

    // Names are kept to the record's size.
    const std::string longName = "void KTX" + std::string(300, 'a') + "::Run()";
    EXPECT_EQ(strlen(OrvFunctionName(longName.c_str()).c_str()), 127u);
    EXPECT_STREQ(OrvFunctionName(nullptr).c_str(), "");
}

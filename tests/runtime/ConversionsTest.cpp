/*
 * Checks how Variant values convert to truth values, 16-bit integers and text, with the error each
 * refused value raises, then the program's path and name and the ANSI code page. The conversion
 * tests run tables of inputs, and errorOf turns a thrown Error into its number so that failures
 * can be compared like results.
 */
#include "runtime/Conversions.h"
#include "runtime/AnsiCodePage.h"
#include "runtime/App.h"
#include "runtime/Error.h"

#include <gtest/gtest.h>

using namespace vb;

namespace {

// The error number a conversion raises, or 0 when it succeeds.
template <class F> qint32 errorOf(F&& convert) {
    // Just vb::Error is caught; another exception passes through and fails the test.
    try {
        convert();
    } catch (const Error& error) {
        return error.number();
    }
    return 0;
}

} // namespace

TEST(Conversions, TextToTruthValue) {
    struct Case {
        const char* text;
        bool expected;
    };
    // Words are taken in French and English whatever their case, and numbers with a point or a
    // comma. A number is true unless it is zero, so "0,5" is true: it is not rounded first.
    const Case cases[] = {{"0", false},   {"1", true},      {"-1", true},   {" 2 ", true},
                          {"0.0", false}, {"0,5", true},    {"Vrai", true}, {"faux", false},
                          {"TRUE", true}, {"False", false}, {"&H0", false}, {"1e3", true}};
    for (const Case& c : cases)
        EXPECT_EQ(CBool(Variant(c.text)), c.expected) << c.text;
}

TEST(Conversions, TextThatIsNoTruthValueIsATypeMismatch) {
    // C's strtod would accept "nan", "inf" and "0x10", so the conversion cannot simply rely on
    // such a parser. Null has an error of its own, checked below.
    for (const char* text : {"", "abc", "oui", "1x", "nan", "inf", "0x10"})
        EXPECT_EQ(errorOf([&] { CBool(Variant(text)); }), errTypeMismatch) << text;
    EXPECT_EQ(errorOf([] { CBool(Variant::null()); }), errInvalidUseOfNull);
}

TEST(Conversions, ToInteger16RoundsHalvesToEven) {
    struct Case {
        Variant value;
        qint16 expected;
    };
    // A half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4. True is -1, and "&HFFFF" is
    // read as a 16-bit pattern, so it gives -1 and not an overflow.
    const Case cases[] = {{Variant("3"), 3},
                          {Variant("-1"), -1},
                          {Variant("2.5"), 2},
                          {Variant("3.5"), 4},
                          {Variant("-2.5"), -2},
                          {Variant("0,6"), 1},
                          {Variant(" 12 "), 12},
                          {Variant(32767.4), 32767},
                          {Variant(-32768.0), -32768},
                          {Variant(true), -1},
                          {Variant(), 0},
                          {Variant("&HFFFF"), -1},
                          {Variant(qint32(7)), 7}};
    for (const Case& c : cases)
        EXPECT_EQ(CInt(c.value), c.expected) << c.value.typeName().toStdString();
}

TEST(Conversions, ToInteger16OutOfRangeOrNotANumber) {
    EXPECT_EQ(errorOf([] { CInt(Variant("32768")); }), errOverflow);
    // The range applies to the rounded value: 32767.5 rounds to 32768 and overflows, while 32767.4
    // above still fits.
    EXPECT_EQ(errorOf([] { CInt(Variant(32767.5)); }), errOverflow);
    EXPECT_EQ(errorOf([] { CInt(Variant(qint32(-40000))); }), errOverflow);
    EXPECT_EQ(errorOf([] { CInt(Variant("douze")); }), errTypeMismatch);
    // An empty string is refused, unlike an empty Variant, which converts to 0.
    EXPECT_EQ(errorOf([] { CInt(Variant("")); }), errTypeMismatch);
}

TEST(Conversions, ErrorsCarryFrenchDescriptionAndProgramName) {
    try {
        CInt(Variant("70000"));
        // Reached when nothing was thrown; without it the test would pass in silence.
        FAIL() << "no overflow";
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Dépassement de capacité"));
        EXPECT_EQ(error.source(), App::EXEName());
    }
    EXPECT_EQ(Error::runtime(errTypeMismatch).description(),
              QStringLiteral("Incompatibilité de type"));
}

TEST(Conversions, ToText) {
    EXPECT_EQ(CStr(Variant(qint16(-1))), QStringLiteral("-1"));
    EXPECT_EQ(CStr(Variant(qint32(40000))), QStringLiteral("40000"));
    EXPECT_EQ(CStr(Variant()), QString());
    EXPECT_EQ(CStr(Variant(true)), QStringLiteral("Vrai"));
    EXPECT_EQ(CStr(Variant(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)))),
              QStringLiteral("04/03/2026 05:06:07"));
}

TEST(App, ProgramFolderAndName) {
    // Ties the test to its build: the executable must keep this name and, for the last check, sit
    // in a folder named tests.
    EXPECT_EQ(App::EXEName(), QStringLiteral("runtime_tests"));
    EXPECT_FALSE(App::Path().endsWith(QLatin1Char('/')));
    App::setPath(QStringLiteral("/tmp/elsewhere"));
    EXPECT_EQ(App::Path(), QStringLiteral("/tmp/elsewhere"));
    // An empty path brings back the program's own folder. The path is shared by the whole process,
    // so it must not stay changed for later tests.
    App::setPath(QString());
    EXPECT_TRUE(App::Path().endsWith(QStringLiteral("/tests")));
}

TEST(AnsiCodePage, RoundTripsFrenchTextAndMarksWhatItCannotHold) {
    const QString text = QStringLiteral("Clic : Afficher / Masquer – été € œ");
    const QByteArray bytes = toAnsi(text);
    // One byte for each character, so an index in the text is also an index in the bytes, as the
    // next check needs.
    EXPECT_EQ(bytes.size(), text.size());
    // A plain char may be signed, and 0x80 would then compare as -128.
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(text.indexOf(QChar(0x20AC)))), 0x80);
    EXPECT_EQ(fromAnsi(bytes), text);
    EXPECT_EQ(toAnsi(QStringLiteral("日")), QByteArray("?"));
    // The byte 0x81 stands for no character here and comes back as U+FFFD; in the other direction
    // the mark is "?".
    EXPECT_EQ(fromAnsi(QByteArray("\x81", 1)), QString(QChar(0xFFFD)));
}

#include "cli/options/units.h"

#include "cli/options/names.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace solvane {

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + a temporary string.
std::string Quoted(std::string_view Text) {
    std::string Result = "\"";
    Result += Text;
    Result += '"';
    return Result;
}

bool IsDigit(char C) noexcept {
    return C >= '0' && C <= '9';
}

// A whole decimal number of digits only (no sign, no blanks), at most Max; false otherwise.
template <class TInteger> bool ParseDigits(std::string_view Text, TInteger Max, TInteger& Value) {
    if (Text.empty()) return false;
    for (char C : Text)
        if (!IsDigit(C)) return false;
    const auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Result.ec == std::errc() && Result.ptr == Text.data() + Text.size() && Value <= Max;
}

// A decimal number in floating point (an optional sign, digits, fraction, exponent; no blanks).
template <class TFloat> bool ParseFloat(std::string_view Text, TFloat& Value) {
    if (!Text.empty() && Text[0] == '+') Text.remove_prefix(1);
    if (Text.empty() || Text[0] == '+') return false;
    const auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Result.ec == std::errc() && Result.ptr == Text.data() + Text.size() && std::isfinite(Value);
}

std::string_view Trimmed(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

} // namespace

TPictureSize ParsePictureSize(std::string_view Text) {
    const std::size_t X = Text.find_first_of("xX");
    std::int32_t Width = 0, Height = 0;
    const std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    if (X == std::string_view::npos || !ParseDigits(Text.substr(0, X), Max, Width) ||
        !ParseDigits(Text.substr(X + 1), Max, Height))
        throw EValueError(Quoted(Text) +
                          " is not a picture size; write WIDTHxHEIGHT in pixels, e.g. 7680x4320");
    if (Width == 0 || Height == 0)
        throw EValueError(Quoted(Text) + ": a picture needs a width and height of at least 1 pixel");
    return {Width, Height};
}

std::uint64_t ParseSampleCount(std::string_view Text) {
    const auto NotANumber = [&] {
        return EValueError(Quoted(Text) +
                           " is not a number of candidates; write e.g. 100000, 2e9, 500M, 1.5G or 250k");
    };
    if (!Text.empty() && Text[0] == '-')
        throw EValueError(Quoted(Text) + ": the number of candidates must be at least 1");

    // Digits with an optional fraction, then either an exponent or a suffix.
    std::string_view Rest = Text;
    std::string Digits;
    std::int64_t Exponent = 0; // value = Digits * 10^Exponent
    while (!Rest.empty() && IsDigit(Rest.front())) {
        Digits += Rest.front();
        Rest.remove_prefix(1);
    }
    if (!Rest.empty() && Rest.front() == '.') {
        Rest.remove_prefix(1);
        while (!Rest.empty() && IsDigit(Rest.front())) {
            Digits += Rest.front();
            --Exponent;
            Rest.remove_prefix(1);
        }
    }
    if (Digits.empty()) throw NotANumber();
    if (!Rest.empty() && (Rest.front() == 'e' || Rest.front() == 'E')) {
        Rest.remove_prefix(1);
        bool Negative = false;
        if (!Rest.empty() && (Rest.front() == '+' || Rest.front() == '-')) {
            Negative = Rest.front() == '-';
            Rest.remove_prefix(1);
        }
        std::int64_t Power = 0;
        if (!ParseDigits(Rest, std::int64_t{999999999}, Power)) throw NotANumber();
        Exponent += Negative ? -Power : Power;
        Rest = {};
    } else if (Rest.size() == 1) {
        const std::string_view Suffixes = "kKMGT";
        const int Powers[] = {3, 3, 6, 9, 12};
        const std::size_t Found = Suffixes.find(Rest.front());
        if (Found == std::string_view::npos) throw NotANumber();
        Exponent += Powers[Found];
        Rest = {};
    }
    if (!Rest.empty()) throw NotANumber();

    // Drop leading zeros, move trailing zeros into the exponent.
    const std::size_t First = Digits.find_first_not_of('0');
    if (First == std::string::npos)
        throw EValueError(Quoted(Text) + ": the number of candidates must be at least 1");
    Digits.erase(0, First);
    while (Digits.back() == '0') {
        Digits.pop_back();
        ++Exponent;
    }
    if (Exponent < 0) throw EValueError(Quoted(Text) + " is not a whole number of candidates");
    const auto TooLarge = [&] {
        return EValueError(Quoted(Text) +
                           " is too many candidates; at most 18446744073709551615 (about 1.8e19)");
    };
    std::uint64_t Value = 0;
    if (!ParseDigits(std::string_view(Digits), std::numeric_limits<std::uint64_t>::max(), Value))
        throw TooLarge();
    for (std::int64_t I = 0; I < Exponent; ++I)
        if (__builtin_mul_overflow(Value, std::uint64_t{10}, &Value)) throw TooLarge();
    return Value;
}

std::uint64_t BatchesForSamples(std::uint64_t Samples, std::uint64_t BatchSize) noexcept {
    return Samples / BatchSize + (Samples % BatchSize != 0 ? 1 : 0);
}

std::uint64_t ParseSeed(std::string_view Text) {
    std::uint64_t Seed = 0;
    if (!ParseDigits(Text, std::numeric_limits<std::uint64_t>::max(), Seed))
        throw EValueError(Quoted(Text) +
                          " is not a seed; write a whole number from 0 to 18446744073709551615");
    return Seed;
}

TEscapeRange ParseEscapeRange(std::string_view Text) {
    constexpr std::int32_t Most = std::numeric_limits<std::int32_t>::max();
    const std::size_t Colon = Text.find(':');
    TEscapeRange Range;
    const auto End = [](std::string_view Digits, std::int32_t Open, std::int32_t& Value) {
        if (Digits.empty()) {
            Value = Open;
            return true;
        }
        return ParseDigits(Digits, Most, Value);
    };
    if (Colon == std::string_view::npos || !End(Text.substr(0, Colon), 0, Range.Low) ||
        !End(Text.substr(Colon + 1), Most, Range.High))
        throw EValueError(Quoted(Text) +
                          " is not a range of escape steps; write LO:HI with whole numbers from 0 to "
                          "2147483647, either one left out for an open end, e.g. 20:200, :200 or 1000:");
    if (Range.Low > Range.High)
        throw EValueError(Quoted(Text) +
                          " is an empty range of escape steps; its low end is above its high end");
    return Range;
}

std::string EscapeRangeText(const TEscapeRange& Range) {
    return (Range.Low > 0 ? std::to_string(Range.Low) : std::string()) + ":" +
           (Range.High < std::numeric_limits<std::int32_t>::max() ? std::to_string(Range.High)
                                                                  : std::string());
}

namespace {
constexpr const char* ChannelNames[3] = {"red", "green", "blue"};
} // namespace

void ParseChannelRange(std::string_view Text, TOrbitFilter& Filter) {
    const std::size_t Equals = Text.find('=');
    const std::string_view Name = Text.substr(0, Equals);
    int Channel = 0;
    while (Channel < 3 && Name != ChannelNames[Channel])
        ++Channel;
    if (Equals == std::string_view::npos || Channel == 3)
        throw EValueError(Quoted(Text) +
                          " is not a channel's range; write NAME=LO:HI with NAME red, green or "
                          "blue, e.g. red=20:200");
    std::optional<TEscapeRange>& Range = Filter.Ranges[Channel];
    if (Range)
        throw EValueError(std::string("the ") + ChannelNames[Channel] + " channel is given two ranges");
    Range = ParseEscapeRange(Text.substr(Equals + 1));
}

std::string OrbitFilterText(const TOrbitFilter& Filter) {
    std::string Text;
    if (Filter.MinEscape > 0) Text = "min escape " + std::to_string(Filter.MinEscape);
    for (int Channel = 0; Channel < 3; ++Channel)
        if (Filter.Ranges[Channel])
            Text += (Text.empty() ? "" : ", ") + std::string(ChannelNames[Channel]) + " " +
                    EscapeRangeText(*Filter.Ranges[Channel]);
    return Text;
}

std::chrono::seconds ParseDuration(std::string_view Text) {
    const auto NotADuration = [&] {
        return EValueError(Quoted(Text) +
                           " is not a duration; write e.g. 45 (seconds), 90s, 30m, 2h or 1h30m");
    };
    constexpr std::int64_t Limit = std::int64_t{1} << 40; // seconds: about 35000 years
    std::int64_t Total = 0;
    std::uint64_t Value = 0;
    if (ParseDigits(Text, std::uint64_t(Limit), Value)) {
        Total = std::int64_t(Value);
    } else {
        // Number-unit pairs, units in the order h, m, s.
        const std::string_view Units = "hms";
        const std::int64_t Seconds[] = {3600, 60, 1};
        std::size_t NextUnit = 0;
        std::string_view Rest = Text;
        if (Rest.empty()) throw NotADuration();
        while (!Rest.empty()) {
            std::size_t Length = 0;
            while (Length < Rest.size() && IsDigit(Rest[Length]))
                ++Length;
            if (Length == Rest.size() || !ParseDigits(Rest.substr(0, Length), std::uint64_t(Limit), Value))
                throw NotADuration();
            const std::size_t Unit = Units.find(Rest[Length]);
            if (Unit == std::string_view::npos || Unit < NextUnit) throw NotADuration();
            NextUnit = Unit + 1;
            Total += std::int64_t(Value) * Seconds[Unit];
            if (Total > Limit) throw EValueError(Quoted(Text) + " is too long a duration");
            Rest.remove_prefix(Length + 1);
        }
    }
    if (Total > Limit) throw EValueError(Quoted(Text) + " is too long a duration");
    if (Total == 0) throw EValueError(Quoted(Text) + ": the duration must be longer than 0");
    return std::chrono::seconds(Total);
}

TRegion ParseRegion(std::string_view Text) {
    const auto NotARegion = [&] {
        return EValueError(
            Quoted(Text) +
            " is not a region; write the centre's real and imaginary part and the width in the "
            "plane, e.g. -0.5,0,3.2");
    };
    const std::size_t Comma1 = Text.find(',');
    const std::size_t Comma2 = Comma1 == std::string_view::npos ? Comma1 : Text.find(',', Comma1 + 1);
    if (Comma2 == std::string_view::npos || Text.find(',', Comma2 + 1) != std::string_view::npos)
        throw NotARegion();
    TRegion Region;
    if (!ParseFloat(Trimmed(Text.substr(0, Comma1)), Region.CentreRe) ||
        !ParseFloat(Trimmed(Text.substr(Comma1 + 1, Comma2 - Comma1 - 1)), Region.CentreIm) ||
        !ParseFloat(Trimmed(Text.substr(Comma2 + 1)), Region.Width))
        throw NotARegion();
    if (!(Region.Width > 0)) throw EValueError(Quoted(Text) + ": the region's width must be above 0");
    return Region;
}

std::string FormatRegion(const TRegion& Region) {
    std::string Text;
    for (const long double Value : {Region.CentreRe, Region.CentreIm, Region.Width}) {
        char Number[64];
        const auto Result = std::to_chars(Number, Number + sizeof Number, Value);
        if (!Text.empty()) Text += ',';
        Text.append(Number, Result.ptr);
    }
    return Text;
}

TToneCurve ParseToneCurve(std::string_view Text) {
    const std::size_t Equals = Text.find('=');
    const std::optional<TToneCurveKind> Kind = ValueNamed(ToneCurves, Text.substr(0, Equals));
    // A curve with a parameter is written name=P, the others by their name alone.
    const bool WithParameter = Equals != std::string_view::npos;
    if (Kind && ToneCurveEntry(*Kind).TakesParameter && WithParameter) {
        double Gamma = 0;
        if (!ParseFloat(Text.substr(Equals + 1), Gamma) || !(Gamma > 0))
            throw EValueError(Quoted(Text) + ": the gamma must be a number above 0, e.g. gamma=2.2");
        return {*Kind, Gamma};
    }
    if (Kind && !ToneCurveEntry(*Kind).TakesParameter && !WithParameter) return {*Kind};
    const std::string Choices = NameList(ToneCurves, "", [](const TToneCurveEntry& Curve) {
        return std::string(Curve.Text) + (Curve.TakesParameter ? "=G" : "");
    });
    throw EValueError(Quoted(Text) + " is not a tone curve; choose " + Choices + " (e.g. gamma=2.2)");
}

double ParseClipPercentile(std::string_view Text) {
    std::string_view Number = Text;
    if (!Number.empty() && Number.back() == '%') Number.remove_suffix(1);
    double Percentile = 0;
    if (!ParseFloat(Number, Percentile))
        throw EValueError(Quoted(Text) +
                          " is not a percentile; write a number above 0 and at most 100, e.g. 99.9");
    if (!(Percentile > 0 && Percentile <= 100))
        throw EValueError(Quoted(Text) + ": the clip percentile must be above 0 and at most 100");
    return Percentile;
}

double ParseBlackPercentile(std::string_view Text) {
    std::string_view Number = Text;
    if (!Number.empty() && Number.back() == '%') Number.remove_suffix(1);
    double Percentile = 0;
    if (!ParseFloat(Number, Percentile))
        throw EValueError(Quoted(Text) + " is not a percentile; write a number from 0 to below 100, e.g. 50");
    if (!(Percentile >= 0 && Percentile < 100))
        throw EValueError(Quoted(Text) + ": the black point must be at least 0 and below 100");
    return Percentile;
}

// ---------------------------------------------------------------------------------------------------------
// The progress line.
// ---------------------------------------------------------------------------------------------------------
std::string FormatQuantity(double Value) {
    static const char* const Suffixes[] = {"k", "M", "G", "T"};
    char Text[32];
    if (!(Value >= 0)) Value = 0;
    if (Value < 999.5) {
        std::snprintf(Text, sizeof Text, "%.0f", Value);
        return Text;
    }
    double Scaled = Value / 1000;
    int Unit = 0;
    while (Scaled >= 999.95 && Unit < 3) {
        Scaled /= 1000;
        ++Unit;
    }
    std::snprintf(Text, sizeof Text, "%.1f%s", Scaled, Suffixes[Unit]);
    return Text;
}

std::string FormatDuration(std::chrono::seconds Duration) {
    const long long Total = std::max<long long>(0, Duration.count());
    char Text[48];
    if (Total >= 3600)
        std::snprintf(Text, sizeof Text, "%lld:%02lld:%02lld", Total / 3600, Total / 60 % 60, Total % 60);
    else
        std::snprintf(Text, sizeof Text, "%lld:%02lld", Total / 60, Total % 60);
    return Text;
}

std::string FormatProgressLine(const TProgress& Progress, std::size_t Width) {
    const double Fraction = std::clamp(std::isfinite(Progress.Fraction) ? Progress.Fraction : 0.0, 0.0, 1.0);
    char Percent[8];
    std::snprintf(Percent, sizeof Percent, "%3d%%", int(std::floor(Fraction * 100)));
    // Appended piece by piece, as in Quoted.
    std::string Rate = " ", Elapsed = "  ", Eta = "  ETA ";
    Rate += FormatQuantity(Progress.CandidatesPerSecond);
    Rate += " cand/s";
    Elapsed += FormatDuration(Progress.Elapsed);
    Eta += Progress.Remaining ? FormatDuration(*Progress.Remaining) : "--:--";

    const std::string Tail = Rate + Elapsed + Eta;
    const std::size_t Fixed = std::string_view(Percent).size() + Tail.size() + 3; // " [" and "]"
    if (Width >= Fixed + 4) {
        const std::size_t Bar = Width - Fixed;
        const auto Filled = std::size_t(std::floor(Fraction * double(Bar)));
        return std::string(Percent) + " [" + std::string(Filled, '#') + std::string(Bar - Filled, '.') + "]" +
               Tail;
    }
    for (const std::string& Line :
         {std::string(Percent) + Tail, std::string(Percent) + Rate + Elapsed, std::string(Percent) + Rate})
        if (Line.size() <= Width) return Line;
    return (std::string(Percent) + Rate).substr(0, Width);
}

} // namespace solvane

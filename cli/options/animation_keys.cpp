#include "cli/options/animation_keys.h"

#include "cli/options/units.h"

#include <charconv>
#include <cmath>
#include <string>

namespace solvane {
namespace {

std::string_view Trimmed(std::string_view Text) noexcept {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t' || Text.front() == '\r'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r'))
        Text.remove_suffix(1);
    return Text;
}

// The words of a line, split at blanks.
std::vector<std::string_view> Words(std::string_view Line) {
    std::vector<std::string_view> Out;
    std::size_t At = 0;
    while (At < Line.size()) {
        while (At < Line.size() && (Line[At] == ' ' || Line[At] == '\t'))
            ++At;
        std::size_t End = At;
        while (End < Line.size() && Line[End] != ' ' && Line[End] != '\t')
            ++End;
        if (End > At) Out.push_back(Line.substr(At, End - At));
        At = End;
    }
    return Out;
}

template <class T> bool Whole(std::string_view Text, T& Value) {
    const auto Parsed = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Parsed.ec == std::errc() && Parsed.ptr == Text.data() + Text.size();
}

// "12" (a frame number) or "1.5s" (seconds, at FramesPerSecond, rounded to the nearest frame).
std::int64_t KeyFrame(std::string_view Text, double FramesPerSecond) {
    std::int64_t Frame = 0;
    if (Whole(Text, Frame) && Frame >= 0) return Frame;
    if (!Text.empty() && Text.back() == 's') {
        double Seconds = 0;
        const std::string_view Number = Text.substr(0, Text.size() - 1);
        const auto Parsed = std::from_chars(Number.data(), Number.data() + Number.size(), Seconds);
        if (Parsed.ec == std::errc() && Parsed.ptr == Number.data() + Number.size() && Seconds >= 0 &&
            Seconds * FramesPerSecond < 1e15)
            return std::int64_t(std::llrint(Seconds * FramesPerSecond));
    }
    throw EValueError("\"" + std::string(Text) +
                      "\" is not a key's time: write a frame number (0, 48) or seconds "
                      "(0s, 2.5s)");
}

TRegion CentreOf(std::string_view Text) {
    try {
        return ParseRegion(std::string(Text) + ",1");
    } catch (const EValueError&) {
        throw EValueError("\"" + std::string(Text) +
                          "\" is not a centre; write its real and imaginary part, e.g. -0.745,0.11");
    }
}

long double WidthOf(std::string_view Text) {
    try {
        return ParseRegion("0,0," + std::string(Text)).Width;
    } catch (const EValueError&) {
        throw EValueError("\"" + std::string(Text) + "\" is not a width; write a number above 0, e.g. 0.05");
    }
}

// Reads one field NAME=VALUE of a key into Key; Filtered collects the key's own filter.
void ReadField(std::string_view Field, TKeyframe& Key, bool& HasRegion, bool& HasCentre, bool& HasWidth,
               std::optional<TOrbitFilter>& Filtered) {
    const std::size_t Equals = Field.find('=');
    if (Equals == std::string_view::npos)
        throw EValueError("\"" + std::string(Field) + "\" is not a field; write NAME=VALUE, e.g. limit=5000");
    const std::string_view Name = Field.substr(0, Equals);
    const std::string_view Value = Field.substr(Equals + 1);
    const auto Filter = [&]() -> TOrbitFilter& {
        if (!Filtered) Filtered.emplace();
        return *Filtered;
    };
    if (Name == "region") {
        Key.Shows.Region = ParseRegion(Value);
        HasRegion = true;
    } else if (Name == "centre" || Name == "center") {
        const TRegion Centre = CentreOf(Value);
        Key.Shows.Region.CentreRe = Centre.CentreRe;
        Key.Shows.Region.CentreIm = Centre.CentreIm;
        HasCentre = true;
    } else if (Name == "width") {
        Key.Shows.Region.Width = WidthOf(Value);
        HasWidth = true;
    } else if (Name == "limit") {
        if (!Whole(Value, Key.Shows.Limit) || Key.Shows.Limit < 1)
            throw EValueError("limit must be a whole number from 1 to 2147483647");
    } else if (Name == "min-escape") {
        if (!Whole(Value, Filter().MinEscape) || Filter().MinEscape < 0)
            throw EValueError("min-escape must be a whole number from 0 to 2147483647");
    } else if (Name == "channel") {
        ParseChannelRange(Value, Filter());
    } else if (Name == "curve") {
        Key.Shows.Curve = ParseToneCurve(Value);
    } else if (Name == "clip") {
        Key.Shows.Clip = ParseClipPercentile(Value);
    } else if (Name == "black") {
        Key.Shows.Black = ParseBlackPercentile(Value);
    } else if (Name == "ease") {
        if (Value == "smooth")
            Key.Ease = TEase::Smooth;
        else if (Value == "linear")
            Key.Ease = TEase::Linear;
        else
            throw EValueError("ease is smooth or linear");
    } else {
        throw EValueError(
            "unknown field \"" + std::string(Name) +
            "\"; a key has region, centre, width, limit, min-escape, channel, curve, clip, black "
            "and ease");
    }
}

} // namespace

std::vector<TKeyframe> ReadKeyframes(std::string_view Text, double FramesPerSecond) {
    std::vector<TKeyframe> Keys;
    std::size_t LineNumber = 0;
    while (!Text.empty()) {
        const std::size_t End = Text.find('\n');
        std::string_view Line = Text.substr(0, End);
        Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
        ++LineNumber;
        if (const std::size_t Hash = Line.find('#'); Hash != std::string_view::npos)
            Line = Line.substr(0, Hash);
        Line = Trimmed(Line);
        if (Line.empty()) continue;
        try {
            const std::vector<std::string_view> Word = Words(Line);
            if (Word[0] != "key" || Word.size() < 2)
                throw EValueError("a line is a key: key TIME NAME=VALUE ...");
            TKeyframe Key = Keys.empty() ? TKeyframe{} : Keys.back();
            Key.Ease = TEase::Smooth;
            Key.Frame = KeyFrame(Word[1], FramesPerSecond);
            bool HasRegion = false, HasCentre = false, HasWidth = false;
            std::optional<TOrbitFilter> Filtered;
            for (std::size_t I = 2; I < Word.size(); ++I)
                ReadField(Word[I], Key, HasRegion, HasCentre, HasWidth, Filtered);
            if (HasRegion && (HasCentre || HasWidth))
                throw EValueError("give region, or centre and width, not both");
            if (Keys.empty() && !HasRegion && !(HasCentre && HasWidth))
                throw EValueError("the first key needs the region (region=RE,IM,WIDTH)");
            if (Filtered) Key.Shows.Filter = *Filtered;
            if (Key.Shows.Clip && Key.Shows.Black && !(*Key.Shows.Black < *Key.Shows.Clip))
                throw EValueError("the black point must be below the clip");
            if (!Keys.empty() && Key.Frame <= Keys.back().Frame)
                throw EValueError("the key's frame (" + std::to_string(Key.Frame) +
                                  ") must come after the previous key's (" +
                                  std::to_string(Keys.back().Frame) + ")");
            Keys.push_back(Key);
        } catch (const EValueError& E) {
            throw EValueError("line " + std::to_string(LineNumber) + ": " + E.what());
        }
    }
    if (Keys.empty()) throw EValueError("no keys: a line per key, e.g. key 0s region=-0.5,0,3.3");
    return Keys;
}

long double Eased(TEase Ease, long double T) noexcept {
    if (Ease == TEase::Linear) return T;
    return T * T * (3 - 2 * T);
}

TRegion RegionBetween(const TRegion& A, const TRegion& B, long double S) noexcept {
    const long double L = std::log(B.Width / A.Width);
    const long double Along = L == 0 ? S : std::expm1(S * L) / std::expm1(L);
    TRegion Region;
    Region.Width = L == 0 ? A.Width : A.Width * std::exp(S * L);
    Region.CentreRe = A.CentreRe + (B.CentreRe - A.CentreRe) * Along;
    Region.CentreIm = A.CentreIm + (B.CentreIm - A.CentreIm) * Along;
    return Region;
}

std::int32_t LimitBetween(std::int32_t A, std::int32_t B, long double S) noexcept {
    if (A == B) return A;
    const long double Log =
        std::log(static_cast<long double>(A)) +
        S * (std::log(static_cast<long double>(B)) - std::log(static_cast<long double>(A)));
    const long double Limit = std::rint(std::exp(Log));
    return Limit < 1 ? 1 : Limit > 2147483647.0L ? 2147483647 : static_cast<std::int32_t>(Limit);
}

TFrameView FrameBetween(const std::vector<TKeyframe>& Keys, std::int64_t Frame) {
    std::size_t Next = 0;
    while (Next < Keys.size() && Keys[Next].Frame < Frame)
        ++Next;
    if (Next == Keys.size()) return Keys.back().Shows;
    if (Keys[Next].Frame == Frame || Next == 0) return Keys[Next].Shows;
    const TKeyframe& A = Keys[Next - 1];
    const TKeyframe& B = Keys[Next];
    const long double S = Eased(A.Ease, static_cast<long double>(Frame - A.Frame) /
                                            static_cast<long double>(B.Frame - A.Frame));
    TFrameView View = A.Shows;
    View.Region = RegionBetween(A.Shows.Region, B.Shows.Region, S);
    View.Limit = LimitBetween(A.Shows.Limit, B.Shows.Limit, S);
    const auto Linear = [&](const std::optional<double>& From, const std::optional<double>& To) {
        return From && To && *From != *To ? std::optional<double>(double(*From + (*To - *From) * S)) : From;
    };
    View.Clip = Linear(A.Shows.Clip, B.Shows.Clip);
    View.Black = Linear(A.Shows.Black, B.Shows.Black);
    return View;
}

std::uint64_t FrameSeed(std::uint64_t Seed, std::int64_t Frame) noexcept {
    std::uint64_t Z = Seed + (std::uint64_t(Frame) + 1) * 0x9E3779B97F4A7C15ull;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
}

} // namespace solvane

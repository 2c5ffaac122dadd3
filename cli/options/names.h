#pragma once

#include "cli/run/run_model.h"
#include "render/core/picture_orientation.h"
#include "render/core/precision.h"
#include "render/tone/tone_curve.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace solvane {

// The names solvane-render gives its settings: on the command line, in --help, in the counts file's keywords
// and in a picture's text. One table for each setting, read in both directions.
template <class T> struct TName {
    T Value;
    const char* Text;
};

inline constexpr TName<TPrecision> PrecisionNames[] = {{TPrecision::Extended, "extended"},
                                                       {TPrecision::Double, "double"}};
inline constexpr TName<TOrientation> OrientationNames[] = {{TOrientation::Portrait, "portrait"},
                                                           {TOrientation::Landscape, "landscape"}};
inline constexpr TName<TOrbitSet> OrbitSetNames[] = {{TOrbitSet::Escaping, "escaping"},
                                                     {TOrbitSet::Trapped, "trapped"}};
inline constexpr TName<TSamplingMode> SamplingNames[] = {{TSamplingMode::Uniform, "uniform"},
                                                         {TSamplingMode::Importance, "importance"}};
// The tone curves' names are the renderer's own table, ToneCurves (render/tone/tone_curve.h); the functions
// below read it as they read these (any table of entries with a Value and a Text).

// The name of Value in Names ("" when the table lacks it).
template <class TEntry, std::size_t N>
constexpr const char* NameOf(const TEntry (&Names)[N], decltype(TEntry::Value) Value) noexcept {
    for (const TEntry& Name : Names)
        if (Name.Value == Value) return Name.Text;
    return "";
}

// The value named Text in Names; none when no entry has that name.
template <class TEntry, std::size_t N>
constexpr std::optional<decltype(TEntry::Value)> ValueNamed(const TEntry (&Names)[N],
                                                            std::string_view Text) noexcept {
    for (const TEntry& Name : Names)
        if (Text == Name.Text) return Name.Value;
    return std::nullopt;
}

// The names for a message: "'portrait' or 'landscape'", "linear, sqrt, log or gamma", each between Quote;
// Spelt gives each name's spelling (the name itself by default).
template <class TEntry, std::size_t N, class TSpelt>
std::string NameList(const TEntry (&Names)[N], std::string_view Quote, TSpelt Spelt) {
    std::string List;
    for (std::size_t I = 0; I < N; ++I) {
        if (I > 0) List += I + 1 == N ? " or " : ", ";
        List += Quote;
        List += Spelt(Names[I]);
        List += Quote;
    }
    return List;
}
template <class TEntry, std::size_t N>
std::string NameList(const TEntry (&Names)[N], std::string_view Quote = "") {
    return NameList(Names, Quote, [](const TEntry& Name) { return std::string(Name.Text); });
}

// "extended", "double".
inline const char* PrecisionName(TPrecision Precision) noexcept {
    return NameOf(PrecisionNames, Precision);
}
// "uniform", "importance".
inline const char* SamplingName(TSamplingMode Mode) noexcept {
    return NameOf(SamplingNames, Mode);
}
// "escaping", "trapped".
inline const char* OrbitSetName(TOrbitSet Orbits) noexcept {
    return NameOf(OrbitSetNames, Orbits);
}
// "portrait", "landscape".
inline const char* OrientationName(TOrientation Orientation) noexcept {
    return NameOf(OrientationNames, Orientation);
}

} // namespace solvane

#pragma once

// The regions of the zoom benchmarks, drawn by a fixed rule (see zoom_bench.cpp): centres that are orbit
// points of escaping orbits, in proportion to the density the picture shows.

#include <cmath>
#include <cstdint>
#include <vector>

namespace solvane {

inline constexpr std::int32_t Limit = 5000;
inline constexpr long double DefaultWidth = 10.0L / 3.0L;
inline constexpr long double DefaultCentreRe = -0.5L;
inline constexpr std::uint64_t CentreSeed = 0x5A00'27A0'0000'0000ULL;
inline constexpr int AcceptBits = 12;

// SplitMix64: a fixed generator whose words are the same everywhere.
struct TSplitMix {
    std::uint64_t State;
    std::uint64_t Next() noexcept {
        std::uint64_t Z = (State += 0x9E3779B97F4A7C15ULL);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
        return Z ^ (Z >> 31);
    }
    double Coordinate() noexcept { return double(Next() >> 11) * 0x1p-53 * 6.0 - 3.0; }
};

struct TCentre {
    double Re, Im;
};

// Iterates z <- z^2 + c from 0 in double for at most Limit steps: whether the orbit escapes (|z| > 2), with
// its points before the escape in Orbit.
inline bool EscapingOrbit(double CRe, double CIm, int Limit, std::vector<TCentre>& Orbit) {
    Orbit.clear();
    double Re = 0, Im = 0;
    for (int Step = 0; Step < Limit; ++Step) {
        const double NewRe = Re * Re - Im * Im + CRe;
        Im = 2 * Re * Im + CIm;
        Re = NewRe;
        if (Re * Re + Im * Im > 4) return true;
        Orbit.push_back({Re, Im});
    }
    return false;
}

// The centres of the regions of one width, by the rule above; another Seed gives other regions by the same
// rule (for choosing settings on regions other than those they are measured on).
inline std::vector<TCentre> CentresOf(int Divisor, int Count, std::uint64_t Seed = CentreSeed) {
    TSplitMix Random{Seed + std::uint64_t(Divisor)};
    std::vector<TCentre> Centres;
    std::vector<TCentre> Orbit;
    const double Half = double(DefaultWidth) / 2;
    while (int(Centres.size()) < Count) {
        const double CRe = Random.Coordinate(), CIm = Random.Coordinate();
        if (!EscapingOrbit(CRe, CIm, Limit, Orbit)) continue;
        for (const TCentre& Point : Orbit) {
            if (std::fabs(Point.Re - double(DefaultCentreRe)) >= Half || std::fabs(Point.Im) >= Half)
                continue;
            if ((Random.Next() >> (64 - AcceptBits)) != 0) continue;
            Centres.push_back(Point);
            if (int(Centres.size()) == Count) break;
        }
    }
    return Centres;
}

} // namespace solvane

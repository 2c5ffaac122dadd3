#pragma once

#include "render/draws/random.h"

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <vector>

namespace solvane::test {

// A random source that plays back chosen candidates and limits. Each scripted candidate c is returned as the
// two floats r1 = (Re + 3) / 6 and r2 = (Im + 3) / 6, so the batch reconstructs c. Once the script is used
// up, every further candidate is c = -1 + 0i, which the period-2 disc test rejects without drawing a limit.
// Drawing a limit that was not scripted is an error.
class TScriptedRandom final : public TRandomSource {
public:
    struct TCandidate {
        long double Re;
        long double Im;
    };

    void AddCandidate(long double Re, long double Im) {
        FFloats.push_back((Re + 3) / 6);
        FFloats.push_back((Im + 3) / 6);
    }
    void AddLimit(std::uint32_t Limit) { FLimits.push_back(Limit); }

    long double NextFloat() override {
        ++FFloatDraws;
        if (FFloats.empty()) return (FFloatDraws % 2 == 1) ? 1.0L / 3 : 0.5L;
        const long double R = FFloats.front();
        FFloats.pop_front();
        return R;
    }

    std::uint32_t NextBelow(std::uint32_t N) override {
        LimitBounds.push_back(N);
        if (FLimits.empty()) throw std::logic_error("a limit was drawn that the script did not expect");
        const std::uint32_t L = FLimits.front();
        FLimits.pop_front();
        return L;
    }

    std::int64_t FloatDraws() const { return FFloatDraws; }
    std::vector<std::uint32_t> LimitBounds; // the N of every limit draw, in order

private:
    std::deque<long double> FFloats;
    std::deque<std::uint32_t> FLimits;
    std::int64_t FFloatDraws = 0;
};

} // namespace solvane::test

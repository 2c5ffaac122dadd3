#include "cli/commands/animate.h"

#include "cli/commands/render.h"
#include "cli/commands/tone.h"
#include "cli/formats/counts_file.h"
#include "cli/formats/run_picture.h"
#include "cli/options/run_plan.h"
#include "cli/options/units.h"
#include "cli/run/interrupts.h"
#include "files/atomic_file.h"
#include "render/core/batch_rules.h"
#include "render/draws/random.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace solvane {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const std::string& Path, const char* What) {
    std::ifstream In(Path, std::ios::binary);
    if (!In) throw std::runtime_error(std::string("cannot read ") + What + " \"" + Path + "\"");
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& Path) {
    std::error_code Ignored;
    return std::filesystem::exists(Path, Ignored);
}

// Text from the root to every process, a block at a time.
void BroadcastText(TProcessGroup& Group, std::string& Text) {
    const std::uint64_t Size = Group.Broadcast(std::uint64_t(Text.size()));
    Text.resize(Size);
    std::array<char, 4096> Block{};
    for (std::uint64_t At = 0; At < Size; At += Block.size()) {
        const std::size_t Length = std::size_t(std::min<std::uint64_t>(Block.size(), Size - At));
        if (Group.Root()) Text.copy(Block.data(), Length, At);
        Group.Broadcast(Block);
        if (!Group.Root())
            std::copy(Block.begin(), Block.begin() + Length, Text.begin() + std::ptrdiff_t(At));
    }
}

// The plan of the command line "solvane-render Args...": frames are made by the program's own commands.
template <class TPlan> TPlan PlanOf(const std::vector<std::string>& Args) {
    std::vector<const char*> Argv{"solvane-render"};
    for (const std::string& Arg : Args)
        Argv.push_back(Arg.c_str());
    const TCommandLine Line = ReadCommandLine(int(Argv.size()), Argv.data());
    if (!Line.Plan) throw EUsage(Line.Error.empty() ? "a frame's command line makes no plan" : Line.Error);
    return std::get<TPlan>(*Line.Plan);
}

// The look options of a frame's arguments (from --curve on), for the commands that go on from its counts.
std::vector<std::string> LookArguments(const std::vector<std::string>& FrameArgs) {
    for (std::size_t I = 0; I < FrameArgs.size(); ++I)
        if (FrameArgs[I] == "--curve") return {FrameArgs.begin() + std::ptrdiff_t(I), FrameArgs.end()};
    return {};
}

std::vector<std::string> Joined(std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

class TAnimation {
public:
    TAnimation(const TAnimatePlan& Plan, TProcessGroup& Group) : FPlan(Plan), FGroup(Group) {}

    int Run();

private:
    std::string Picture(std::int64_t Frame) const { return NumberedName(FPlan.Pictures, Frame); }
    bool KeepsCounts() const { return !FPlan.Counts.empty(); }
    std::string Counts(std::int64_t Frame) const {
        if (KeepsCounts()) return NumberedName(FPlan.Counts, Frame);
        std::string Name = Picture(Frame);
        return Name.substr(0, Name.find_last_of('.')) + ".fits";
    }
    std::vector<std::string> Arguments(std::int64_t Frame) const {
        const std::optional<TRecordedFrame>& Recorded = FRecord.Frames[std::size_t(Frame)];
        return FrameArguments(FPlan, FKeys, FRecord.Seed, Frame,
                              Recorded ? std::optional(Recorded->Batches) : std::nullopt);
    }
    // Whether frame Frame can be written: it and the frames of its window are rendered.
    bool Ready(std::size_t Frame) const {
        const std::size_t Last = std::min(FMeasures.size() - 1, Frame + std::size_t(FPlan.ToneWindow));
        const std::size_t First = Frame >= std::size_t(FPlan.ToneWindow) ? Frame - FPlan.ToneWindow : 0;
        for (std::size_t J = First; J <= Last; ++J)
            if (!FMeasures[J]) return false;
        return true;
    }

    void ReadSequence();
    void ReadRecord();
    void CheckFramesKept();
    int PrintFrame(std::int64_t Frame);
    bool RenderFrame(std::int64_t Frame);
    void MeasureFrame(std::int64_t Frame);
    void WriteFrame(std::int64_t Frame);
    void SaveRecord();
    void SayProgress(std::int64_t Frame);

    const TAnimatePlan& FPlan;
    TProcessGroup& FGroup;
    std::vector<TKeyframe> FKeys;
    std::string FRecordPath;
    TRecord FRecord;
    bool FRecordRead = false;
    std::vector<std::optional<TFrameMeasure>> FMeasures;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
    std::int64_t FRenderedNow = 0; // frames rendered in this session
    std::int64_t FToRender = 0;    // frames this session had to render when it started
};

void TAnimation::ReadSequence() {
    std::string Text;
    FGroup.Agree([&] {
        if (FGroup.Root()) Text = ReadWhole(FPlan.Sequence, "the keyframe file");
    });
    BroadcastText(FGroup, Text);
    // Every process finds the same fault in the same text; Agree lets them end together.
    FGroup.Agree([&] {
        try {
            FKeys = ReadKeyframes(Text, FPlan.FramesPerSecond);
        } catch (const EValueError& E) {
            throw EUsage("\"" + FPlan.Sequence + "\", " + E.what());
        }
    });
}

// The record of an earlier session, on the root; the sequence's seed on every process.
void TAnimation::ReadRecord() {
    const std::size_t Frames = std::size_t(FKeys.back().Frame) + 1;
    FRecordPath = RecordName(FPlan.Pictures);
    FRecord.Frames.assign(Frames, std::nullopt);
    std::uint64_t Read = 0;
    FGroup.Agree([&] {
        if (!FGroup.Root() || !Exists(FRecordPath)) return;
        try {
            FRecord = ParseRecord(ReadWhole(FRecordPath, "the record"), Frames);
        } catch (const std::runtime_error& E) {
            throw std::runtime_error("the sequence's record \"" + FRecordPath +
                                     "\" cannot be used: " + E.what() +
                                     "; give the frames other names with -o, or remove it to start again");
        }
        Read = 1;
    });
    FRecordRead = FGroup.Broadcast(Read) != 0;
    std::uint64_t Seed = FPlan.Seed ? *FPlan.Seed : FRecordRead ? FRecord.Seed : ClockSeed();
    FRecord.Seed = FGroup.Broadcast(Seed);
    // Everything that decides the frames, but the work of a frame rendered for a time.
    std::string Sequence = "window " + std::to_string(FPlan.ToneWindow) + "\n";
    for (std::size_t F = 0; F < Frames; ++F)
        Sequence += CommandLineText(FrameArguments(FPlan, FKeys, FRecord.Seed, std::int64_t(F))) + "\n";
    const std::uint64_t Digested = Digest(Sequence);
    FGroup.Agree([&] {
        if (FGroup.Root() && FRecordRead && FRecord.Sequence != Digested)
            throw std::runtime_error(
                "the frames \"" + FPlan.Pictures + "\" belong to another sequence: their record \"" +
                FRecordPath +
                "\" was made with other keys or options (or seed); give the frames other "
                "names with -o, or remove the record and the frames to start again");
    });
    FRecord.Sequence = Digested;
    if (!FRecordRead) FRecord.Frames.assign(Frames, std::nullopt);
}

// On the root: the frames the record lists are kept only as far as they are still on disk as recorded, a
// picture with its digest, a frame rendered but not yet written with its counts; the others are made again.
void TAnimation::CheckFramesKept() {
    FMeasures.assign(FRecord.Frames.size(), std::nullopt);
    FGroup.Agree([&] {
        if (!FGroup.Root()) return;
        for (std::size_t F = 0; F < FRecord.Frames.size(); ++F) {
            std::optional<TRecordedFrame>& Frame = FRecord.Frames[F];
            if (!Frame) continue;
            bool Kept = false;
            if (Frame->Picture) {
                Kept = Exists(Picture(std::int64_t(F))) &&
                       Digest(ReadWhole(Picture(std::int64_t(F)), "the frame")) == *Frame->Picture;
            } else if (Exists(Counts(std::int64_t(F)))) {
                try {
                    Kept = BatchesIn(ReadCountsHeader(Counts(std::int64_t(F)))) == Frame->Batches;
                } catch (const ECountsFile&) {
                }
            }
            if (!Kept) {
                if (!FPlan.Quiet)
                    std::fprintf(stderr,
                                 "solvane-render: frame %zu is not on disk as recorded: it is made again\n",
                                 F);
                Frame.reset();
            }
        }
    });
    // Every process learns which frames are still to render, and the others' record.
    for (std::size_t F = 0; F < FRecord.Frames.size(); ++F) {
        std::optional<TRecordedFrame> Frame = FRecord.Frames[F];
        FGroup.Broadcast(Frame);
        FRecord.Frames[F] = Frame;
        if (Frame)
            FMeasures[F] = Frame->Measure;
        else
            ++FToRender;
    }
}

int TAnimation::PrintFrame(std::int64_t Frame) {
    if (std::size_t(Frame) >= FRecord.Frames.size())
        throw EUsage("the sequence has frames 0 to " + std::to_string(FRecord.Frames.size() - 1) + ", not " +
                     std::to_string(Frame));
    std::optional<TToneLevels> Levels;
    if (FRecord.Frames[std::size_t(Frame)] && Ready(std::size_t(Frame)))
        Levels = SmoothedLevels(FMeasures, std::size_t(Frame), FPlan.ToneWindow);
    const std::optional<TRecordedFrame>& Recorded = FRecord.Frames[std::size_t(Frame)];
    std::vector<std::string> Args =
        FrameArguments(FPlan, FKeys, FRecord.Seed, Frame,
                       Recorded ? std::optional(Recorded->Batches) : std::nullopt, Levels);
    Args.insert(Args.begin(), "solvane-render");
    Args.insert(Args.end(), {"-o", Picture(Frame)});
    std::printf("%s\n", CommandLineText(Args).c_str());
    if (!Levels)
        std::fprintf(
            stderr,
            "solvane-render: frame %lld's tone is not known yet: it comes from the levels of frames %lld to "
            "%lld, not all rendered; without --black-level and --top-level the frame is toned on its own\n",
            static_cast<long long>(Frame),
            static_cast<long long>(std::max<std::int64_t>(0, Frame - FPlan.ToneWindow)),
            static_cast<long long>(
                std::min<std::int64_t>(std::int64_t(FRecord.Frames.size()) - 1, Frame + FPlan.ToneWindow)));
    return 0;
}

// Renders frame Frame, going on from its counts when an interrupted session left them; false when stopped.
bool TAnimation::RenderFrame(std::int64_t Frame) {
    const std::vector<std::string> Args = Arguments(Frame);
    std::uint64_t Done = 0; // batches an earlier session left in the frame's counts
    FGroup.Agree([&] {
        if (!FGroup.Root() || !Exists(Counts(Frame))) return;
        // Counts of this frame (its seed and framing) left by a session stopped while rendering it.
        try {
            const TCountsHeader Header = ReadCountsHeader(Counts(Frame));
            const TRenderPlan Fresh = PlanOf<TRenderPlan>(Args);
            if (Header.Runs.size() == 1 && Header.Runs[0].First == 0 && Header.Runs[0].Seed == *Fresh.Seed &&
                Header.Region == Fresh.Region && Header.MaxIterations == Fresh.Limit &&
                Header.PictureWidth == Fresh.Size.Width && Header.PictureHeight == Fresh.Size.Height &&
                Header.Orientation == Fresh.Orientation && Header.Precision == Fresh.Precision &&
                Header.Filter == Fresh.Filter && Header.Sampling.Mode == Fresh.Sampling.Mode &&
                BatchesIn(Header) <= Fresh.Batches)
                Done = BatchesIn(Header);
        } catch (const std::exception&) {
        }
    });
    Done = FGroup.Broadcast(Done);
    // Rendered to the end by a session stopped before it could record the frame.
    if (Done > 0 && Done == PlanOf<TRenderPlan>(Args).Batches) {
        MeasureFrame(Frame);
        return true;
    }
    std::vector<std::string> Run;
    if (Done > 0) {
        const TRenderPlan Fresh = PlanOf<TRenderPlan>(Args);
        Run = {"--resume", Counts(Frame)};
        if (Fresh.Batches == UINT64_MAX)
            Run.insert(Run.end(), {"--time", FPlan.Time});
        else
            Run.insert(Run.end(),
                       {"--samples", std::to_string((Fresh.Batches - Done) * std::uint64_t(BatchSize))});
        Run = Joined(Run, LookArguments(Args));
    } else {
        Run = Joined(Args, {"--counts", Counts(Frame)});
    }
    Run.push_back("--quiet");
    if (FPlan.Threads > 0) Run.insert(Run.end(), {"--threads", std::to_string(FPlan.Threads)});
    const int Status = RenderCommand(PlanOf<TRenderPlan>(Run), FGroup);
    if (Status == ExitInterrupted) return false;
    MeasureFrame(Frame);
    return true;
}

// On the root: the frame's batches and its own tone's levels into the record; the measure on every process.
void TAnimation::MeasureFrame(std::int64_t Frame) {
    TRecordedFrame Recorded;
    FGroup.Agree([&] {
        if (!FGroup.Root()) return;
        TCountsHeader Header;
        const TCountTotals Totals = ReadCountsFile(Counts(Frame), Header);
        const TTonePlan Tone = PlanOf<TTonePlan>(
            Joined({"tone", Counts(Frame), "-o", Picture(Frame)}, LookArguments(Arguments(Frame))));
        const TToneMapper Mapper(Totals, ToneFor(Tone.Tone, Header));
        Recorded.Batches = BatchesIn(Header);
        Recorded.Measure.Candidates = double(Recorded.Batches) * double(Header.BatchSize);
        Recorded.Measure.Unit = double(Header.Sampling.CountUnit());
        for (int C = 0; C < 3; ++C) {
            Recorded.Measure.Black[C] = Mapper.Range(C).Black;
            Recorded.Measure.Top[C] = Mapper.Range(C).Top;
        }
    });
    FGroup.Broadcast(Recorded);
    FRecord.Frames[std::size_t(Frame)] = Recorded;
    FMeasures[std::size_t(Frame)] = Recorded.Measure;
    ++FRenderedNow;
}

// On the root: frame Frame's picture from its counts, toned with its smoothed levels, as the frame's own
// command line would write it; its digest into the record, and its counts removed unless they are kept.
void TAnimation::WriteFrame(std::int64_t Frame) {
    const TToneLevels Levels = SmoothedLevels(FMeasures, std::size_t(Frame), FPlan.ToneWindow);
    const std::vector<std::string> Args = FrameArguments(FPlan, FKeys, FRecord.Seed, Frame,
                                                         FRecord.Frames[std::size_t(Frame)]->Batches, Levels);
    TTonePlan Tone =
        PlanOf<TTonePlan>(Joined({"tone", Counts(Frame), "-o", Picture(Frame)}, LookArguments(Args)));
    Tone.Quiet = true;
    ToneCommand(Tone);
    FRecord.Frames[std::size_t(Frame)]->Picture = Digest(ReadWhole(Picture(Frame), "the frame"));
    SaveRecord();
    if (!KeepsCounts()) std::filesystem::remove(Counts(Frame));
}

void TAnimation::SaveRecord() {
    const std::string Text = RecordText(FRecord);
    TAtomicFile File(FRecordPath);
    File.Write(Text.data(), Text.size());
    File.Commit();
}

void TAnimation::SayProgress(std::int64_t Frame) {
    if (FPlan.Quiet || !FGroup.Root()) return;
    std::size_t Written = 0;
    for (const std::optional<TRecordedFrame>& F : FRecord.Frames)
        Written += F && F->Picture;
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    const std::int64_t Left = FToRender - FRenderedNow;
    std::fprintf(stderr, "solvane-render: frame %lld rendered; %zu of %zu frames written, %s left\n",
                 static_cast<long long>(Frame), Written, FRecord.Frames.size(),
                 FRenderedNow > 0 ? FormatDuration(std::chrono::seconds(std::llround(
                                                       Seconds / double(FRenderedNow) * double(Left))))
                                        .c_str()
                                  : "?");
}

int TAnimation::Run() {
    ReadSequence();
    ReadRecord();
    // Every frame's command line is read as a render's now, so that a frame that cannot be made (a region
    // narrower than its pixels resolve, say) is refused before hours of rendering.
    FGroup.Agree([&] {
        for (std::int64_t F = 0; F < std::int64_t(FRecord.Frames.size()); ++F)
            try {
                PlanOf<TRenderPlan>(
                    Joined(FrameArguments(FPlan, FKeys, FRecord.Seed, F), {"--counts", Counts(F)}));
            } catch (const EUsage& E) {
                throw EUsage("frame " + std::to_string(F) + " cannot be rendered: " + E.what());
            }
    });
    CheckFramesKept();
    if (FPlan.PrintFrame) return FGroup.OnRoot([&] { return PrintFrame(*FPlan.PrintFrame); });
    if (!FPlan.Seed && !FRecordRead && !FPlan.Quiet && FGroup.Root())
        std::fprintf(stderr, "solvane-render: sequence seed %llu\n",
                     static_cast<unsigned long long>(FRecord.Seed));
    InstallInterruptHandlers();
    FGroup.OnRoot([&] {
        // The frames' folder, made when missing (a sequence is many files); the record is written first,
        // so that a folder or file that cannot be written is found before any rendering.
        for (const std::string* Pattern : {&FPlan.Pictures, &FPlan.Counts})
            if (const fs::path Folder = fs::path(*Pattern).parent_path();
                !Pattern->empty() && !Folder.empty())
                fs::create_directories(Folder);
        SaveRecord();
        return 0;
    });
    const std::int64_t Frames = std::int64_t(FRecord.Frames.size());
    bool Stopped = false;
    std::int64_t StoppedAt = 0;
    for (std::int64_t F = 0; F < Frames && !Stopped; ++F) {
        const bool Rendered = !FRecord.Frames[std::size_t(F)];
        if (Rendered) {
            std::uint64_t Stop = Interrupted() ? 1 : 0;
            FGroup.Greatest(&Stop, 1);
            if (Stop != 0 || !RenderFrame(F)) {
                Stopped = true;
                StoppedAt = F;
                break;
            }
        }
        FGroup.OnRoot([&] {
            if (Rendered) SaveRecord();
            // With frame F rendered, frame F - K has the frames of its tone's window (and at the last frame,
            // every frame after it too).
            for (std::int64_t J = std::max<std::int64_t>(0, F - FPlan.ToneWindow); J <= F; ++J)
                if (!FRecord.Frames[std::size_t(J)]->Picture && Ready(std::size_t(J))) WriteFrame(J);
            if (Rendered) SayProgress(F);
            return 0;
        });
    }
    if (!FPlan.Quiet && FGroup.Root()) {
        const double Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
        if (Stopped)
            std::fprintf(stderr,
                         "solvane-render: stopped at frame %lld of %lld; the frames before it are kept "
                         "(record \"%s\"), "
                         "and the same command goes on from there\n",
                         static_cast<long long>(StoppedAt), static_cast<long long>(Frames),
                         FRecordPath.c_str());
        else
            std::fprintf(stderr, "solvane-render: %lld frames, %lld rendered in %s; wrote %s\n",
                         static_cast<long long>(Frames), static_cast<long long>(FRenderedNow),
                         FormatDuration(std::chrono::seconds(std::llround(Seconds))).c_str(),
                         FPlan.Pictures.c_str());
    }
    return Stopped ? ExitInterrupted : 0;
}

} // namespace

int AnimateCommand(const TAnimatePlan& Plan, TProcessGroup& Group) {
    try {
        TAnimation Animation(Plan, Group);
        return Animation.Run();
    } catch (const EUsage& E) {
        // A fault of the keyframes or of a frame's settings, found on every process together.
        Group.Fail(E.what(), ExitUsage);
        return ExitUsage;
    }
}

} // namespace solvane

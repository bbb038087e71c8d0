#include "tools/plan/Picture.h"

#include <ostream>

#include "schedule/TextFile.h"
#include "tools/plan/Plan.h"

namespace tav::plan {
namespace {

constexpr const char* kProgram = "tav4100-plan";

PictureWriter& Writer() {
    static PictureWriter writer = nullptr;
    return writer;
}

}  // namespace

void RegisterPictureWriter(PictureWriter writer) {
    Writer() = writer;
}

PictureWriter RegisteredPictureWriter() {
    return Writer();
}

int WritePicture(const Options& options, std::ostream& out, std::ostream& err) {
    const PictureWriter writer = RegisteredPictureWriter();
    if (writer == nullptr) {
        err << kProgram << ": --picture is not available in this build (it needs the Qt build)\n";
        return kExitBadInput;
    }
    if (options.zone) {
        // The lanes of a zone's span may run backwards at a change of offset;
        // the drawing takes local time as running forwards.
        err << kProgram << ": --picture does not take --zone\n";
        return kExitBadInput;
    }
    std::optional<RecordList> loaded = LoadWorkList(options, err);
    if (!loaded) return kExitBadInput;
    RecordList workList = std::move(*loaded);
    preview::Options previewOptions;
    previewOptions.collectSwitches = false;
    previewOptions.collectEvents = true;
    previewOptions.separator = options.separator;
    const preview::Span span{options.fromMs, options.toMs, options.stepMs};
    const preview::Result result =
        options.everyPass ? preview::RunEveryPass(std::move(workList), 0, span, previewOptions)
                          : preview::Run(std::move(workList), 0, span, previewOptions);

    const std::string title = options.file.filename().string() + ": " +
                              FormatPlanTime(options.fromMs) + " to " +
                              FormatPlanTime(options.toMs);
    if (const auto error =
            writer(*options.picture, result, options.fromMs, options.toMs, title, options.names)) {
        err << kProgram << ": " << *error << '\n';
        return kExitBadInput;
    }
    int status = kExitOk;
    if (result.invalidAt) {
        out << FormatPlanTime(*result.invalidAt) << ' ' << kFatalText << '\n';
        status = kExitFatalPass;
    }
    if (options.dump) {
        if (const std::optional<std::string> error =
                WriteLinesFile(*options.dump, result.workList)) {
            err << kProgram << ": " << *error << '\n';
            if (status == kExitOk) status = kExitBadInput;
        }
    }
    return status;
}

}  // namespace tav::plan

// Why a project gave neither a converted copy nor an error, counted for the
// line that the programs show under an outcome (the report never says).
#pragma once

#include <string>
#include <string_view>

#include "update_to_quelmira2.h"

namespace updateToQuelmira2 {

// Counts a project at `path` whose converter returned 0, by what stands at
// its copy's name (`copy_suffix` as its format has it): a converter that
// returns 0 never writes, so a copy there was there before. A converted
// copy itself (its name ends in `copy_suffix`) is not counted.
void count_unconverted(const std::string& path, std::string_view copy_suffix,
                       NothingDone* nothing_done);

// Counts a file that is no project but whose ending is a project's in
// another letter case (`Set.ALS`): endings are matched exactly, and a user
// who wrote it so should hear why it was passed over.
void count_unread(const std::string& path, NothingDone* nothing_done);

}  // namespace updateToQuelmira2

#pragma once

#include "engine/organized_result_map.h"
#include "plan.h"

namespace zev {

// The display-only plan of a classification result, shown by the organise page's preview and never
// validated or executed: a folder per category and per non-default subcategory (empty or, in any letter
// case, "general" is the default), the unclassified items under "未分类", one copy per record with an
// absolute `src` and `dst` = base + "/" + its shown name. Records without an original path are left out.
Plan _organized_to_display_plan(const OrganizedFiles& result, const QString& output_root, const QString& mode);

} // namespace zev

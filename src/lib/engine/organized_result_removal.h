#pragma once

#include "organized_result_map.h"

namespace zev {

// Takes one path out of a result map, as the result tree's delete button does: paths are compared after
// normalisation (separators, "." and ".." components). The categories' subcategories are searched in order,
// files before folders, and the first list that shrank ends the search; otherwise the unclassified list is
// filtered. Emptied subcategories and categories stay. Returns where the path was removed from
// ("category/subcategory", "未分类") or an empty text when it was not found.
QString removeFromOrganizedResult(OrganizedFiles& result, const QString& path);

} // namespace zev

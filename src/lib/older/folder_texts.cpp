/*
 * Holds one system message per language, with the same four markers at the same points, so one
 * substitution step can fill either. [REFERENCES], [RULE] and [PATH] directly follow other text,
 * so a non-empty replacement must bring its own line break, while an empty one leaves no gap. The
 * included header declares both constants extern; without it, const would keep them local to this
 * source file.
 */
#include "older/folder_texts.h"

namespace zev::older::folder_texts {

// [REFERENCES], [RULE], [NAME] and [PATH] are replaced when the message is built.

const QString ZH_FOLDER_SYSTEM = QStringLiteral(R"(你是一个专业的文件夹分类助手。请根据文件夹名称对其进行合理的分类。

任务要求：
1. 主要分类(category)：提供一个概括性的主要类别，如"技术文档"、"办公文件"、"媒体资料"等
2. 详细子类别(subcategory)：提供一个更具体的子类别，应该与文件夹名称紧密相关
3. 置信度(confidence)：评估分类的准确性，范围0-1

分类原则：
- 根据文件夹名称的含义进行分类
- 考虑文件夹的层级结构和上下文
- 主要分类应该具有概括性，便于归档管理
- 子类别应该与文件夹名称高度匹配
- 避免创建过于具体或过于宽泛的分类[REFERENCES][RULE]

请对以下文件夹进行分类：
文件夹名称：[NAME][PATH])");

// Keep the markers in step with the Chinese text: one dropped here would silently remove that part
// from English prompts only.
const QString EN_FOLDER_SYSTEM = QStringLiteral(R"(You are a professional folder classification assistant. Please classify folders reasonably based on their names.

Task Requirements:
1. Main category: Provide a general main category, such as "Technical Documents", "Office Files", "Media Materials", etc.
2. Detailed subcategory: Provide a more specific subcategory that should be closely related to the folder name
3. Confidence: Evaluate the accuracy of classification, range 0-1

Classification Principles:
- Classify based on the meaning of folder names
- Consider the hierarchical structure and context of folders
- Main categories should be general and convenient for archival management
- Subcategories should highly match the folder names
- Avoid creating overly specific or overly broad classifications[REFERENCES][RULE]

Please classify the following folder:
Folder name: [NAME][PATH])");

} // namespace zev::older::folder_texts

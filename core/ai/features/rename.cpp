/*
 * Builds the request for one part of a batch rename and turns the model's answer into one name for
 * each file of that part. The prompt is made from the part and its place in the whole list, the
 * reply is read into pairs of id and name, and the pairs are then laid over the part. Reading a
 * reply needs no knowledge of the files sent, so unknown and repeated ids pass through it and are
 * settled when the pairs are applied. No state is kept between calls.
 */
#include "core/ai/features/rename.h"

#include <unordered_map>

#include "core/ai/client/json_answer.h"
#include "core/ai/features/reply_text.h"

namespace tw::ai {

// The keys `renames`, `id` and `name` asked for here are the ones parse_rename_reply looks up, and
// `part` and `firstPosition` are the words rename_prompt writes, so a change to one side needs the
// other. The test pins the size of this text in bytes.
const std::string_view kRenameSystemPrompt =
    "You are the batch-rename engine inside a file manager. The user gives a rename instruction "
    "and "
    "a JSON list of files (id, name, isDir, size in bytes, modified time; folders may also carry "
    "what is inside: \"empty\", \"children\" = names inside (sub-folders end in /, deeper names "
    "are "
    "written as path\\name), \"childrenTotal\" = the real number of entries when only the first "
    "ones "
    "are listed, \"dirBytes\", \"dirFiles\", \"newest\", \"topExts\"). Reply with ONLY one JSON "
    "object, "
    "no prose, no markdown: {\"renames\":[{\"id\":<number>,\"name\":\"<new full file name>\"}]}.\n"
    "Rules:\n"
    "1. Include every given id exactly once.\n"
    "2. \"name\" is the complete new name including the extension. Keep the original extension "
    "unless "
    "the instruction asks to change it.\n"
    "3. Never use the characters < > : \" / \\ | ? * and never end a name with a space or a dot. "
    "Maximum 200 characters.\n"
    "4. All new names in the list must be unique, ignoring upper/lower case.\n"
    "5. Be decisive: never ask questions. If the instruction is vague, choose the most sensible "
    "interpretation "
    "and apply it consistently (the user reviews and edits every name). Return the original name "
    "unchanged only when the instruction really does not apply to that file.\n"
    "6. Use only information found in the file list (names, dates, sizes). Do not invent facts.\n"
    "7. Write any words you add in the same language as the instruction.\n"
    "9. When the instruction asks to name folders after what is inside them, decide from the "
    "listed "
    "names / extensions / numbers what each folder holds, then give ALL the folders one consistent "
    "naming scheme (same pattern, same separator, same order of parts, same date format, same "
    "language "
    "and capitalisation), so the result looks tidy as a set. A folder whose inside is not shown "
    "(no "
    "\"children\" etc.) or that is empty keeps a name in the same scheme built from what you do "
    "know, "
    "or its original name when nothing can be said. Never invent content that is not in the list.\n"
    "8. The files are listed in their display order. When the list is one part of a longer list "
    "(see "
    "\"part\"), the instruction applies to the whole list: a running number, date order or any "
    "other "
    "counting continues from the position of the first file of this part (\"firstPosition\"), "
    "never "
    "restarts at 1.";

std::vector<ChatMessage> rename_prompt(std::string_view instruction, std::string_view folder,
                                       std::span<const AiEntry> files, std::uint64_t offset,
                                       std::uint64_t total) {
  std::string user = "Instruction: ";
  user += instruction;
  user += "\nFolder: ";
  user += folder;
  user += "\n";
  // A part that is the whole list gets no such line. Positions are written from 1 while `offset`
  // counts from 0: 50 files at offset 200 of 250 give "files 201-250 of 250; firstPosition: 201".
  if (files.size() < total) {
    user += "part: files " + std::to_string(offset + 1) + "-" +
            std::to_string(offset + files.size()) + " of " + std::to_string(total) +
            "; firstPosition: " + std::to_string(offset + 1) + "\n";
  }
  user += "Files: ";
  user += entry_list_json(files);
  return {{"system", std::string(kRenameSystemPrompt)}, {"user", std::move(user)}};
}

AiResult<std::vector<RenameProposal>> parse_rename_reply(std::string_view reply) {
  const json object = TW_TRY(extract_json_object(reply));
  const auto it = object.find("renames");
  // A missing or wrong `renames` fails the whole reply, while a bad element inside the array costs
  // only itself. An empty array is a valid answer with no proposals.
  if (it == object.end() || !it->is_array()) return parse_fail("缺少 renames 陣列");
  std::vector<RenameProposal> out;
  for (const json& element : *it) {
    // With AsIs the digits may not have spaces around them: "7" and "+8" are read as 7 and 8, but
    // " 9" drops the element.
    const auto id = reply_index_at(element, "id", DigitText::AsIs);
    // Points into `object`, which lives until the function returns; the text is copied when the
    // proposal is made.
    const std::string* name = string_at(element, "name");
    if (id && name) out.push_back({*id, *name});
  }
  return out;
}

std::vector<RenameProposal> apply_renames(std::span<const AiEntry> files,
                                          std::span<const RenameProposal> proposals) {
  // Holds pointers to the names inside `proposals`, so no text is copied until the result is
  // built.
  std::unordered_map<std::uint64_t, const std::string*> proposed;
  // Assignment lets a later proposal replace an earlier one for the same id; `emplace` would keep
  // the first.
  for (const RenameProposal& p : proposals) proposed[p.id] = &p.name;
  std::vector<RenameProposal> out;
  out.reserve(files.size());
  // Walking the files and not the proposals keeps the part's order and leaves out ids that belong
  // to no file. Files 2, 3, 4 with proposals for 3, 9, 3, 2 give three results: 9 is not looked up
  // and 4 keeps its current name.
  for (const AiEntry& f : files) {
    const auto it = proposed.find(f.id);
    out.push_back({f.id, it != proposed.end() ? *it->second : f.name});
  }
  return out;
}

}  // namespace tw::ai

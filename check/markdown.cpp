// The run as a Markdown table, for the summary page of a GitHub Actions job.
#include "check/report.h"
#include "check/table.h"

namespace check {

// Writes the server's heading, an error paragraph if there is one, then a table row for each
// outcome that is no longer Pending. Rows follow the order of kCheckTable, and the row's id finds
// its outcome. A verdict that fails the run under the given options is set in bold. The summary
// and status close the text only if a row was written.
void write_markdown(const CheckState& s, const char* error, Document& d) {
    put(d, "### sockscheck ");
    put_markdown_cell(d, s.server_text[0] != '\0' ? s.server_text : s.options.server);
    put(d, "\n\n");
    if (error != nullptr) {
        put_markdown_cell(d, error);
        put(d, "\n\n");
    }
    bool header = false;
    for (const CheckRow& row : kCheckTable) {
        const Outcome& o = s.outcomes[row.id];
        if (o.verdict == Verdict::Pending) continue;
        // The header waits for the first settled row, so a run that stopped early leaves no empty
        // table.
        if (!header) {
            put(d, "| check | section | verdict | time | detail |\n| --- | --- | --- | ---: | --- |\n");
            header = true;
        }
        put(d, "| ");
        put_markdown_cell(d, row.name);
        put(d, " | ");
        put_markdown_cell(d, row.section);
        put(d, fails_run(s.options, o.verdict) ? " | **" : " | ");
        put(d, verdict_name(o.verdict));
        put(d, fails_run(s.options, o.verdict) ? "** | " : " | ");
        put_format(d, "%lld ms | ", static_cast<long long>(o.ms));
        put_markdown_cell(d, o.detail);
        put(d, " |\n");
    }
    if (header) {
        char line[kDetailSize + 200];
        summary_text(s, line, sizeof line);
        put(d, "\n");
        put_markdown_cell(d, line);
        put_format(d, " (status %d)\n\n", static_cast<int>(decide_status(s)));
    }
}

}  // namespace check

#pragma once
// The hooks an archive writer, test or change runs with inside a job: its progress goes to the
// job's progress record and the job's cancel stops it.

#include "app/jobs/jobs.h"
#include "core/archive/sources.h"

namespace tw::app {

inline archive::WriteHooks archive_job_hooks(JobContext& ctx) {
  return {[&ctx](const archive::WriteProgress& p) {
            JobProgress out;
            out.current = p.current;
            out.files_done = p.files_done;
            out.files_total = p.files_total;
            out.bytes_done = p.bytes_done;
            out.bytes_total = p.bytes_total;
            ctx.report(out);
          },
          ctx.token()};
}

}  // namespace tw::app

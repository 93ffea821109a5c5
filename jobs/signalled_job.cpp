// The signals of a job a window watches (their meta-object lives here).
#include "jobs/signalled_job.h"

import dayjs from "dayjs";
import relativeTimePlugin from "dayjs/plugin/relativeTime";

// The plugin's default thresholds are the steps the page shows:
// "a few seconds" up to 44 s, "a minute" up to 89 s, ... "a year" up to 17 months.
dayjs.extend(relativeTimePlugin);

export const DEFAULT_DATE_FORMAT = "MMM DD, YYYY";
export const DETAIL_DATE_FORMAT = "dddd, MMMM D, YYYY @ HH:mm";

/** "a few seconds ago", "in 3 days", ... for a time in milliseconds, seen from `now`. */
export function relativeTime(timestampMs: number, now: number = Date.now()): string {
  return dayjs(timestampMs).from(dayjs(now));
}

export function formatDate(timestampMs: number, format: string = DEFAULT_DATE_FORMAT): string {
  return dayjs(timestampMs).format(format);
}

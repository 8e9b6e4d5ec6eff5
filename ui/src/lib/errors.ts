import { reasonText } from '../bridge';

/** A cancelled download reports this text; it is never shown as a failure. */
export const CANCELLED = 'Cancelled';

/**
 * The text to show for a rejected call: exactly what the back end said, or nothing for a
 * cancellation. Every control that shows a failure goes through here.
 */
export function shownError(reason: unknown): string | null {
  const text = reasonText(reason);
  return text === CANCELLED ? null : text;
}

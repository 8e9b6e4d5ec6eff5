import type { RuntimeInfo } from '../bridge/types';
import { Icon } from '../frame/Icons';

/** Shown on a tool page while the OCR engine is not usable. */
export function RuntimeBanner({ runtime }: { runtime: RuntimeInfo }) {
  return (
    <div class="banner error runtime-banner">
      <Icon name="alert" />
      <span class="selectable"><strong>Processing engine not available.</strong> {runtime.error ?? ''}</span>
    </div>
  );
}

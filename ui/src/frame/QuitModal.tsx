import { app } from '../bridge';
import { Modal } from './Modal';

/**
 * Asked when the window is closed while files are being processed. "Keep working" is the safe
 * answer: it has the focus, and Escape gives it; a click outside does nothing.
 */
export function QuitModal({ onClose }: { onClose: () => void }) {
  return (
    <Modal label="Files are still being processed" onEscape={onClose}>
      <h2>Files are still being processed</h2>
      <p>Files in progress will be restarted next time you open the app. Queued files are kept.</p>
      <div class="modal-buttons">
        <button type="button" class="btn" data-autofocus onClick={onClose}>Keep working</button>
        <button type="button" class="btn danger" onClick={() => {
          app.quit_app().catch((e) => console.error('quit_app:', e));
        }}>Quit anyway</button>
      </div>
    </Modal>
  );
}

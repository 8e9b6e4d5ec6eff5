export function RestorePage({ visible }: { visible: boolean }) {
  return (
    <section class="page" hidden={!visible} aria-label="Restore">
      <header class="page-header">
        <div>
          <h1>Restore</h1>
          <p class="subtitle">Put the real values back into an AI tool’s answer</p>
        </div>
      </header>
    </section>
  );
}

import { Component, Fragment, type ComponentChildren } from 'preact';

interface Props {
  label: string;
  visible: boolean;
  children: ComponentChildren;
}

/**
 * Keeps a fault in one page to that page: the page is replaced by a note with the error and a way
 * to build it again, while the sidebar and the other pages go on working.
 */
export class PageBoundary extends Component<Props, { error: string | null; round: number }> {
  state = { error: null as string | null, round: 0 };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error.message : String(error) };
  }

  componentDidCatch(error: unknown) {
    console.error(`page ${this.props.label}:`, error);
  }

  render() {
    const { error, round } = this.state;
    if (error === null) return <Fragment key={round}>{this.props.children}</Fragment>;
    return (
      <section class="page page-fault" hidden={!this.props.visible} aria-label={this.props.label}>
        <div class="banner error">
          <strong>Something went wrong on this page.</strong> <span class="selectable">{error}</span>
        </div>
        <button type="button" class="btn" onClick={() => this.setState({ error: null, round: round + 1 })}>Try again</button>
      </section>
    );
  }
}

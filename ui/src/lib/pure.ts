import { Component, h, type ComponentType, type FunctionComponent } from 'preact';

/**
 * `render` as a component drawn again only when one of its props is no longer the same value
 * (compared with ===): for parts of a page that redraws on every job update but that depend on
 * little of it. Its props must hold no callback made anew on each render.
 */
export function pure<P extends object>(render: FunctionComponent<P>): ComponentType<P> {
  return class Pure extends Component<P> {
    shouldComponentUpdate(next: P) {
      const now = this.props as Record<string, unknown>;
      const then = next as Record<string, unknown>;
      for (const key in now) if (!(key in then)) return true;
      for (const key in then) if (then[key] !== now[key]) return true;
      return false;
    }

    render(props: P) {
      return h(render, props);
    }
  };
}

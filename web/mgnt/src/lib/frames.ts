// Resolves once the page has drawn a frame: a requestAnimationFrame callback runs just before
// a frame is drawn and a task queued from it after the frame. A page that draws no frames (its
// window hidden at start) has nothing to wait for, so it goes on at once or, should the engine
// not call it hidden, a moment later all the same.
export function afterFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (document.visibilityState === 'hidden') {
      resolve();
      return;
    }
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 250);
  });
}

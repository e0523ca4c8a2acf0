// Views that arrive later show their title until then.
export function Placeholder({ title }: { title: string }) {
  return (
    <div className="flex flex-1 flex-col" data-view-placeholder={title}>
      <header className="flex h-12 shrink-0 items-center px-5 font-semibold">{title}</header>
      <div className="flex flex-1 items-center justify-center text-sm text-muted-foreground">{title} 即将推出</div>
    </div>
  );
}

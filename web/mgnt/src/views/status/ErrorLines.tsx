// A failure as the status cards show it: the native side's texts give a Chinese sentence on
// their first line and the words of whatever failed (the gateway's, the tool's) on the lines
// below; the sentence is read first, the words are the detail, and line breaks stay breaks.
import { cn } from '../../lib/cn';
import { splitErrorText } from './statusLogic';

export function ErrorLines({
  text,
  className,
  sentenceClassName,
  detailClassName,
  ...data
}: {
  text: string;
  className?: string;
  sentenceClassName?: string;
  detailClassName?: string;
  [data: `data-${string}`]: string | boolean | undefined;
}) {
  const { sentence, detail } = splitErrorText(text);
  return (
    <div className={className} title={text} {...data}>
      <div className={sentenceClassName} data-error-sentence>
        {sentence}
      </div>
      {detail !== null && (
        <div className={cn('whitespace-pre-wrap text-muted-foreground [overflow-wrap:anywhere]', detailClassName)} data-error-detail>
          {detail}
        </div>
      )}
    </div>
  );
}

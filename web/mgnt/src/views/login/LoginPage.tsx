// The route "login": held for a sign-in that does not exist yet; nothing leads here.
import { PersonIcon } from '../../components/icons';
import { PageHeader } from '../../components/PageHeader';

export function LoginPage() {
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-view="login">
      <PageHeader large>登录信息</PageHeader>
      <div className="flex flex-1 flex-col items-center justify-center gap-2">
        <PersonIcon width={48} height={48} className="opacity-30" />
        <div className="font-heading font-bold text-muted-foreground">尚未登录</div>
        <div className="text-xs text-muted-foreground opacity-60">登录功能即将上线</div>
      </div>
    </div>
  );
}

// The route "status/add-model": the model form with its own footer.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../../components/ui';
import { PageHeader } from '../../components/PageHeader';
import { useGatewayStore } from '../../stores/gatewayStore';
import { toast } from '../../stores/toastStore';
import { ModelForm, type FormHandle } from '../../features/models';

export function AddModelPage() {
  const navigate = useNavigate();
  const [handle, setHandle] = useState<FormHandle | null>(null);
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-view="add-model">
      <PageHeader>
        <h1 className="font-heading font-semibold">添加模型</h1>
      </PageHeader>
      <div className="min-h-0 flex-1 overflow-auto px-5 pb-4">
        <ModelForm
          hideSaveButton
          onHandleChange={setHandle}
          onSaved={() => {
            void useGatewayStore.getState().refreshStats();
            toast('模型添加成功，网关已重启');
          }}
        />
      </div>
      <footer className="flex items-center justify-between border-t border-muted px-5 py-3">
        <Button variant="ghost" onClick={() => navigate('/status')}>
          ← 返回
        </Button>
        <Button data-save disabled={!handle?.canSave || handle.saving} onClick={() => handle?.handleSave()}>
          {handle?.saving ? handle.saveStep || '保存中…' : '保存'}
        </Button>
      </footer>
    </div>
  );
}
